#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/dispatch/Shutdown.h"

namespace dispatch {

// A thread of its own, for work that suits no queue (an export that runs for minutes, a file read
// as the program starts, a wait for a child process with no limit), which the quit knows: no such
// thread is left behind to run while the static objects go.
//
// The quit ends these threads first of all, before the background queues, to which their work may
// still hand blocks: it calls each running thread's `stop`, then waits for every `body` to return
// until its deadline, and joins the threads. A thread whose body returns before the quit has
// released the body's captures and runs nothing more of ours: it lets itself go. A thread still running then is named in the quit's
// answer and left to end by itself.
//
// `name` names the thread (as the system shows it, cut to 15 characters) and names it in the quit's
// answer when it is late. `body` runs on the new thread. `stop`, when given, asks the body to end
// soon (a cancel flag, a wake-up of a wait); it is called at most once, by the quit on its thread,
// possibly just as the body returns, so its captures must stay valid on their own (shared state);
// it must not block.
//
// Returns false, running nothing, once the quit has begun (or when no thread could be made): the
// caller then ends the work as it would a cancelled one. Any thread, a body's too.
bool startWorkerThread(std::string name, std::function<void()> body, std::function<void()> stop = {});

namespace detail {
// The quit's part for these threads (Shutdown.cpp). The names of those still running at the
// deadline.
std::vector<std::string> stopWorkerThreads(Deadline deadline);
}  // namespace detail

}  // namespace dispatch
