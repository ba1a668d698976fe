// kavro trace where kavro cannot run a program over another transport: on
// Windows a program loads the KavUSB20.dll beside it before any other, so
// the tracing transport has to be put there by hand. The subcommand exists
// and says how.
#include <memory>
#include <string>
#include <vector>

#include "command_line.h"
#include "command_table.h"

namespace kavro {

void AddTraceCommands(CommandTable& table) {
  // Whatever words follow (show, replay, a program) get the same answer.
  auto words = std::make_shared<std::vector<std::string>>();
  CLI::App* trace = table.Add(table.App(), "trace", "Not in this build: how to trace a program by hand", [words] {
    return ReportError(kExitFailed, "trace: not in this build of kavro, which cannot put a transport in front of "
                                    "another program's",
                       {"to trace a program, rename the KavUSB20.dll beside it to KavUSB20.real.dll and copy the "
                        "tracing transport's KavUSB20.dll (the trace folder of this installation) beside it; each "
                        "process then writes kavtrace-<pid>.pcap in the temporary directory"});
  });
  trace->add_option("words", *words, "Ignored")->expected(-1);
}

}  // namespace kavro
