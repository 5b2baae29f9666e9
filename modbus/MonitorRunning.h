#pragma once

// True while the online monitor polls a slave. One flag for the whole program, cleared each time
// a commander is created.
extern bool MonitorRunning;
