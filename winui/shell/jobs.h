#pragma once
// Background jobs: everything that may block runs on a thread of its own.
// A job catches and reports its own errors (an escaping one is dropped) and
// hands results to the UI thread through the window's dispatcher queue.
#include <functional>

// Starts job on a new thread and returns at once; any thread may call it.
// Throws std::system_error when no thread can be made (the job is not run).
void runJob(std::function<void()> job);

// Waits until every job started so far, and every job started while it
// waits, has ended. Called once at shutdown.
void joinJobs();

// Threads of jobs that have not been joined yet (running or just ended).
size_t jobThreadCount();
