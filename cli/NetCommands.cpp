// host and join: a member of a shared picture without windows.
#include "cli/Commands.h"

int CommandHost(const TArgs&) {
    CliError("host is not available yet");
    return kExitUsage;
}

int CommandJoin(const TArgs&) {
    CliError("join is not available yet");
    return kExitUsage;
}
