// The program's start-up: start mode, registration, the application, the
// main window and the automation object; returns the exit status.
#pragma once

int RunSkrivo(int argc, char** argv);
