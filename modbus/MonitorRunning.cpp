/*
 * Defines the program-wide monitor flag, which starts false.
 */
#include "modbus/MonitorRunning.h"

bool MonitorRunning = false;
