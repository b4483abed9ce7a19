#pragma once
// Moments of the start-up on the monotonic clock, for the start-up
// benchmark: when HALVIO_STARTUP_TIMES names a file, the moments are written
// there as one JSON object (name → nanoseconds of CLOCK_MONOTONIC) once the
// main window has been laid out for the first time. Any thread; the file
// name is read once, before threads start.

// Reads HALVIO_STARTUP_TIMES; called by main before any thread starts.
void initStartupTiming();
// Records name (a string literal) with the current time.
void markStartup(char const* name);
// Writes the file once; later calls do nothing.
void writeStartupTimes();
