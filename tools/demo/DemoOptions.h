// tarvdemo's command line.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "DemoFamily.h"

namespace demo {

enum class Client { asio, wdm };

struct Options {
  bool virtualTime = true;
  bool precedence = true;  // in real time, the host's real-time scheduling for the threads Windows runs first
  bool help = false;
  bool list = false;
  bool midi = false;
  Client client = Client::asio;
  const DemoFamily* family = nullptr;  // the default family of the road when none was named
  std::uint32_t rate = 0;              // 0: the driver's, or 48000 for the sound service
  std::int32_t channels = 0;           // 0: every channel the driver reports
  std::int32_t buffer = 0;             // 0: the driver's preferred ASIO buffer
  double seconds = 3;
  std::string wav = "tarvdemo.wav";
  std::string log;  // where the machine's log goes at the end; empty: nowhere
};

// False, with the reason in error, when the command line is not one tarvdemo takes.
bool parseOptions(int argc, char** argv, Options& options, std::string& error);
void printUsage(const char* program, std::FILE* to);

}  // namespace demo
