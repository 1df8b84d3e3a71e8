/*
 * Turns the command line into an Options value and prints the help text. parseOptions walks the
 * arguments once, left to right: flags that stand alone are handled first, and anything else takes
 * the next argument as its value. It stops at the first bad argument, when options may already
 * hold earlier settings, so they count only after a true result. Which options make sense together
 * is not checked here.
 */
#include "DemoOptions.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace demo {
namespace {

// Accepts the text only when strtod uses it up entirely and the result lies between low and high,
// both included. "48000x" fails because end stops at the x, an empty text because end never moves,
// and "nan" because it fails the comparisons. value is written either way, so it means something
// only after true.
bool parseNumber(const char* text, double low, double high, double& value) {
  char* end = nullptr;
  value = std::strtod(text, &end);
  return end != text && *end == '\0' && value >= low && value <= high;
}

}  // namespace

bool parseOptions(int argc, char** argv, Options& options, std::string& error) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    double number = 0;
    if (argument == "--real-time") {
      options.virtualTime = false;
      continue;
    }
    if (argument == "--no-precedence") {
      options.precedence = false;
      continue;
    }
    if (argument == "--help") {
      options.help = true;
      continue;
    }
    if (argument == "--list") {
      options.list = true;
      continue;
    }
    if (argument == "--midi") {
      options.midi = true;
      continue;
    }
    // Tested after the lone flags, so those may come last on the line. An unknown word at the very
    // end lands here too, hence a message that covers both causes.
    if (value == nullptr) {
      error = std::string(argument) + ": unknown, or its value is missing";
      return false;
    }
    // Steps over the value just taken: with "--rate 48000" at 1 and 2, i becomes 2 here and the
    // loop moves on to 3.
    ++i;
    if (argument == "--device") {
      options.family = findFamily(value);
      if (options.family == nullptr) {
        error = std::string("no device family ") + value + "; the families are " + familyKeys();
        return false;
      }
    } else if (argument == "--client") {
      const std::string_view client = value;
      if (client != "asio" && client != "wdm") {
        error = std::string("no client ") + value + "; the clients are asio and wdm";
        return false;
      }
      // Only the two names get past the test above, so what is not asio is wdm.
      options.client = client == "asio" ? Client::asio : Client::wdm;
    } else if (argument == "--rate") {
      // The range test comes first, so the cast only sees a number that fits; converting a double
      // outside the target's range is undefined. The comparison then turns down fractions: 44100.5
      // casts to 44100 and differs. --channels and --buffer work the same way.
      if (!parseNumber(value, 8000, 384000, number) || number != static_cast<std::uint32_t>(number)) {
        error = std::string("--rate ") + value + ": a rate in Hz, 8000 to 384000";
        return false;
      }
      options.rate = static_cast<std::uint32_t>(number);
    } else if (argument == "--channels") {
      if (!parseNumber(value, 1, 64, number) || number != static_cast<std::int32_t>(number)) {
        error = std::string("--channels ") + value + ": a count, 1 to 64";
        return false;
      }
      options.channels = static_cast<std::int32_t>(number);
    } else if (argument == "--buffer") {
      if (!parseNumber(value, 1, 65536, number) || number != static_cast<std::int32_t>(number)) {
        error = std::string("--buffer ") + value + ": frames, 1 to 65536";
        return false;
      }
      options.buffer = static_cast<std::int32_t>(number);
    } else if (argument == "--seconds") {
      if (!parseNumber(value, 0.1, 600, options.seconds)) {
        error = std::string("--seconds ") + value + ": 0.1 to 600";
        return false;
      }
    } else if (argument == "--wav") {
      options.wav = value;
    } else if (argument == "--log") {
      options.log = value;
    } else {
      error = std::string(argument) + ": unknown";
      return false;
    }
  }
  return true;
}

// The program name is passed three times, once for each %s. Defaults and limits are written out in
// the text, so a change to them in Options or parseOptions has to be repeated here.
void printUsage(const char* program, std::FILE* to) {
  std::fprintf(to,
               "usage: %s [--device FAMILY] [--client asio|wdm] [--rate HZ] [--channels N] [--buffer FRAMES]\n"
               "          [--seconds S] [--wav FILE] [--log FILE] [--real-time [--no-precedence]]\n"
               "       %s --midi [--device FAMILY] [--seconds S] [--log FILE] [--real-time [--no-precedence]]\n"
               "       %s --list | --help\n"
               "  --device    the simulated device's family, in loopback (default class2; --list shows them)\n"
               "  --client    who streams: asio, an ASIO host through tarvasi_x64 (the default), or wdm, the system\n"
               "              sound service through tarvwdm\n"
               "  --midi      a MIDI round trip through the system MIDI service and tarvmidi instead (default zvmidi)\n"
               "  --rate      the sample rate (default: the driver's; for wdm the family's first)\n"
               "  --channels  the channels streamed each way (asio; default: all the driver reports)\n"
               "  --buffer    the ASIO buffer size in frames (asio; default: the driver's preferred size)\n"
               "  --seconds   how long to stream, 0.1 to 600 (default 3)\n"
               "  --wav       where the recording goes (default tarvdemo.wav)\n"
               "  --log       write the drivers' log (their debug output) to FILE at the end\n"
               "  --real-time run the machine against the host's clock. Default: virtual time, in which the clock\n"
               "              waits for the simulation, so the stream never falls behind and every run gives the\n"
               "              same result. In real time the stream must keep up with the wall clock: a busy host\n"
               "              can make packets miss their bus frames, and the report shows each loss\n"
               "  --no-precedence  in real time, leave every machine thread at normal host scheduling (default:\n"
               "              the clock, USB completions, DPCs, the real-time thread and the ASIO audio thread run\n"
               "              with SCHED_FIFO when the host allows it)\n",
               program, program, program);
}

}  // namespace demo
