#pragma once

class SoakFigures;

// The commander's slave under 64 well-behaved masters and 16 misbehaving ones, for Seconds.
void SoakSlave(int Seconds, SoakFigures &F);
// The main window's receiver under bursts from a second host, with its buttons pressed at random.
void SoakReceiver(int Seconds, SoakFigures &F);
