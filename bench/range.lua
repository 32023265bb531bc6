-- wrk script: every request asks for a random 1 MiB byte range of the served file, at any byte
-- offset (not aligned), so that each server has to seek and answer 206 with a part.
--
--   wrk -t4 -c16 -d10s -s bench/range.lua <url> -- <file size in bytes>
--
-- Prints one line "RANGE_RESULT requests=<n> seconds=<s> bytes=<n> errors=<n>" at the end, for
-- bench/http-serve-bench.sh to read; errors counts failed connections, timeouts and non-2xx/3xx
-- answers.

local chunk = 1024 * 1024
local size = 1024 * 1024 * 1024
local counter = 0

function setup(thread)
  counter = counter + 1
  thread:set("seed", counter)
end

function init(args)
  if args[1] then size = tonumber(args[1]) end
  -- Each thread has its own Lua state: a seed per thread keeps them from asking the same ranges.
  math.randomseed(os.time() * 100 + (seed or 0))
end

function request()
  local first = math.random(0, size - chunk)
  return wrk.format(nil, nil, { ["Range"] = "bytes=" .. first .. "-" .. (first + chunk - 1) })
end

function done(summary, latency, requests)
  local e = summary.errors
  local errors = e.connect + e.read + e.write + e.status + e.timeout
  io.write(string.format("RANGE_RESULT requests=%d seconds=%.3f bytes=%d errors=%d\n",
    summary.requests, summary.duration / 1e6, summary.bytes, errors))
end
