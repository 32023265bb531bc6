// Reading one large Browse answer: a folder of 5,000 entries as a DLNA media server sends it,
// read into UPnPItems the way the browse client does, against pugixml parsing the same text alone
// (the floor: no reader on top of the element tree can be faster). The goal is at most 2.0 times
// the floor. The ratio printed at the end is the median over rounds that each time the floor and
// the reading back to back: on a machine whose load changes, benchmarks run one after the other
// would each see a different machine.
// BM_ElementWalk shows what the element-tree layer costs on its own for the same reading (every
// text and attribute an item needs, nothing built), to tell its share from the items'.
// Only reading is timed: tearing documents and items down is left out of every benchmark.
#include "app/model/UPnPItem.h"
#include "platform/xml/Document.h"

#include <benchmark/benchmark.h>
#include <pugixml.hpp>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kEntries = 5000;
constexpr double kGoalRatio = 2.0;
constexpr int kPairedRounds = 201;

// The parse options of xml::Document.
constexpr unsigned kParseOptions = pugi::parse_default | pugi::parse_ws_pcdata_single;

// A media server's folder listing: mostly songs, videos and photos, with a sub-folder now and then.
std::string makeBrowseResult(int entries) {
  std::string text =
      "<DIDL-Lite xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
      "xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\" "
      "xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" xmlns:dlna=\"urn:schemas-dlna-org:metadata-1-0/\">";
  const std::string host = "http://198.18.0.2:8200";
  for (int i = 0; i < entries; ++i) {
    auto n = std::to_string(i);
    switch (i % 4) {
      case 0:
        if (i % 20 == 0) {
          text += "<container id=\"64$3$" + n + "\" parentID=\"64$3\" restricted=\"1\" searchable=\"1\" childCount=\"" +
                  std::to_string(i % 37) + "\"><dc:title>Folder " + n +
                  "</dc:title><upnp:class>object.container.storageFolder</upnp:class>"
                  "<upnp:storageUsed>-1</upnp:storageUsed></container>";
          break;
        }
        [[fallthrough]];
      case 1:
        text += "<item id=\"64$3$" + n + "\" parentID=\"64$3\" restricted=\"1\"><dc:title>Track " + n +
                " &amp; Friends</dc:title><upnp:class>object.item.audioItem.musicTrack</upnp:class>"
                "<dc:creator>The Examples</dc:creator><upnp:artist>The Examples</upnp:artist>"
                "<upnp:album>Sample Album</upnp:album><upnp:genre>Rock</upnp:genre>"
                "<upnp:originalTrackNumber>" +
                std::to_string(i % 12 + 1) +
                "</upnp:originalTrackNumber><dc:date>2019-05-17</dc:date>"
                "<upnp:albumArtURI dlna:profileID=\"JPEG_TN\">" +
                host + "/AlbumArt/" + n + "-" + n +
                ".jpg</upnp:albumArtURI><res size=\"8437762\" duration=\"0:03:31.000\" bitrate=\"40000\" "
                "sampleFrequency=\"44100\" nrAudioChannels=\"2\" protocolInfo=\"http-get:*:audio/mpeg:"
                "DLNA.ORG_PN=MP3;DLNA.ORG_OP=01;DLNA.ORG_CI=0;DLNA.ORG_FLAGS=01700000000000000000000000000000\">" +
                host + "/MediaItems/" + n + ".mp3</res></item>";
        break;
      case 2:
        text += "<item id=\"64$3$" + n + "\" parentID=\"64$3\" restricted=\"1\"><dc:title>Holiday clip " + n +
                "</dc:title><upnp:class>object.item.videoItem</upnp:class><dc:date>2021-08-02T14:03:11</dc:date>"
                "<res size=\"73400320\" duration=\"0:01:42.333\" bitrate=\"716800\" sampleFrequency=\"48000\" "
                "nrAudioChannels=\"2\" resolution=\"1920x1080\" protocolInfo=\"http-get:*:video/mp4:"
                "DLNA.ORG_PN=AVC_MP4_HP_HD_AAC;DLNA.ORG_OP=01;DLNA.ORG_CI=0;"
                "DLNA.ORG_FLAGS=01700000000000000000000000000000\">" +
                host + "/MediaItems/" + n + ".mp4</res></item>";
        break;
      case 3:
        text += "<item id=\"64$3$" + n + "\" parentID=\"64$3\" restricted=\"1\"><dc:title>IMG_" + n +
                ".JPG</dc:title><upnp:class>object.item.imageItem.photo</upnp:class>"
                "<dc:date>2022-03-05T09:12:44</dc:date><res size=\"3145728\" resolution=\"4032x3024\" "
                "protocolInfo=\"http-get:*:image/jpeg:DLNA.ORG_PN=JPEG_LRG;DLNA.ORG_OP=01;DLNA.ORG_CI=0;"
                "DLNA.ORG_FLAGS=00f00000000000000000000000000000\">" +
                host + "/MediaItems/" + n +
                ".jpg</res><res protocolInfo=\"http-get:*:image/jpeg:DLNA.ORG_PN=JPEG_TN;DLNA.ORG_OP=01;"
                "DLNA.ORG_CI=1;DLNA.ORG_FLAGS=00f00000000000000000000000000000\">" +
                host + "/Thumbnails/" + n + ".jpg</res></item>";
        break;
    }
  }
  text += "</DIDL-Lite>";
  return text;
}

const std::string& browseResult() {
  static const std::string text = makeBrowseResult(kEntries);
  return text;
}

void BM_PugixmlParseOnly(benchmark::State& state) {
  const auto& text = browseResult();
  for (auto _ : state) {
    auto document = std::make_unique<pugi::xml_document>();
    auto result = document->load_buffer(text.data(), text.size(), kParseOptions, pugi::encoding_auto);
    benchmark::DoNotOptimize(result);
    benchmark::DoNotOptimize(document->document_element().first_child());
    state.PauseTiming();
    document.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

template <bool kSharedDocument>
void readItems(benchmark::State& state) {
  const auto& text = browseResult();
  size_t count = 0;
  for (auto _ : state) {
    auto parsed = xml::Document::parse(std::string_view(text));
    if (!parsed) {
      state.SkipWithError("the listing does not parse");
      return;
    }
    auto document = std::make_shared<const xml::Document>(std::move(*parsed));
    std::vector<std::shared_ptr<UPnPItem>> items;
    for (xml::Element child : document->root().children()) {
      if (!child.attribute("id")) continue;
      items.push_back(kSharedDocument ? std::make_shared<UPnPItem>(child, document)
                                      : std::make_shared<UPnPItem>(child));
    }
    count = items.size();
    benchmark::DoNotOptimize(items.data());
    state.PauseTiming();
    items.clear();
    document.reset();
    state.ResumeTiming();
  }
  state.counters["items"] = static_cast<double>(count);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_ElementWalk(benchmark::State& state) {
  const auto& text = browseResult();
  size_t sink = 0;
  for (auto _ : state) {
    auto document = xml::Document::parse(std::string_view(text));
    for (xml::Element entry : document->root().children()) {
      sink += entry.attribute("id").has_value();
      for (xml::Element child : entry.children()) {
        auto name = child.localName();
        if (name == "res") {
          sink += child.attribute("protocolInfo").has_value() + child.attribute("duration").has_value() +
                  child.attribute("resolution").has_value();
          sink += child.leafText().value_or("").size();
        } else if (name == "title" || name == "class" || name == "albumArtURI" || name == "album" || name == "artist" ||
                   name == "genre" || name == "date") {
          sink += child.leafText().value_or("").size();
        }
      }
    }
    benchmark::DoNotOptimize(sink);
    state.PauseTiming();
    document.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// How the browse client reads a page: the items keep the document, XML texts are serialised when
// first asked for.
void BM_ReadItems(benchmark::State& state) {
  readItems<true>(state);
}
// Every item read as if its document died right after: each copied into a document of its own,
// for comparison.
void BM_ReadItemsSerialisingAtOnce(benchmark::State& state) {
  readItems<false>(state);
}

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// One parse of the page by pugixml alone, timed; tearing down is not.
double millisecondsToParse() {
  const auto& text = browseResult();
  auto document = std::make_unique<pugi::xml_document>();
  auto start = Clock::now();
  auto result = document->load_buffer(text.data(), text.size(), kParseOptions, pugi::encoding_auto);
  benchmark::DoNotOptimize(result);
  benchmark::DoNotOptimize(document->document_element().first_child());
  return millisecondsSince(start);
}

// One reading of the page into items as the browse client does it, timed; tearing down is not.
double millisecondsToRead() {
  const auto& text = browseResult();
  auto start = Clock::now();
  auto parsed = xml::Document::parse(std::string_view(text));
  auto document = std::make_shared<const xml::Document>(std::move(*parsed));
  std::vector<std::shared_ptr<UPnPItem>> items;
  for (xml::Element child : document->root().children()) {
    if (child.attribute("id")) items.push_back(std::make_shared<UPnPItem>(child, document));
  }
  benchmark::DoNotOptimize(items.data());
  return millisecondsSince(start);
}

// One walk of the page through the element layer (every text and attribute an item reads, nothing
// built), after its own parse, timed: what any reader on top of the element tree pays at least.
double millisecondsToWalk() {
  const auto& text = browseResult();
  auto start = Clock::now();
  auto document = xml::Document::parse(std::string_view(text));
  size_t sink = 0;
  for (xml::Element entry : document->root().children()) {
    sink += entry.attribute("id").has_value();
    for (xml::Element child : entry.children()) {
      auto name = child.localName();
      if (name == "res") {
        sink += child.attribute("protocolInfo").has_value() + child.attribute("duration").has_value() +
                child.attribute("resolution").has_value();
        sink += child.leafText().value_or("").size();
      } else if (name == "title" || name == "class" || name == "albumArtURI" || name == "album" || name == "artist" ||
                 name == "genre" || name == "date") {
        sink += child.leafText().value_or("").size();
      }
    }
  }
  benchmark::DoNotOptimize(sink);
  return millisecondsSince(start);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

BENCHMARK(BM_PugixmlParseOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ElementWalk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadItems)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadItemsSerialisingAtOnce)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // A page is a few megabytes: left to its defaults, the allocator maps and unmaps those buffers on
  // every iteration, and the kernel's page faults would outweigh the parsing being measured.
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  std::vector<double> floors, readings, ratios, walkRatios;
  for (int round = 0; round < kPairedRounds; ++round) {
    floors.push_back(millisecondsToParse());
    readings.push_back(millisecondsToRead());
    ratios.push_back(readings.back() / floors.back());
    walkRatios.push_back(millisecondsToWalk() / floors.back());
  }
  const double floor = median(floors), reading = median(readings), ratio = median(ratios);
  std::printf(
      "reading %d entries: %.2f ms, %.2fx pugixml's parse alone (%.2f ms); medians of %d rounds, "
      "goal %.1fx %s\n",
      kEntries, reading, ratio, floor, kPairedRounds, kGoalRatio, ratio <= kGoalRatio ? "met" : "NOT met");
  std::printf("parsing and walking the element tree alone (no items): %.2fx pugixml's parse alone\n",
              median(walkRatios));
  benchmark::Shutdown();
  return 0;
}
