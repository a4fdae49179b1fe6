#pragma once

#include <chrono>
#include <functional>

// Runs the event loop until `done` holds or `timeout` passes; returns `done()`.
bool PumpUntil(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));
// Runs the event loop for `duration`.
void PumpFor(std::chrono::milliseconds duration);
