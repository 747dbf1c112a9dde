// The Orvex console device: carries out the control sequences itself (the program's own
// emulator over the same video surface, with reverse video for the highlight) and answers
// the identify request by putting characters into the keyboard input.
#pragma once

#include <memory>

#include "platform/machine.h"

namespace korve::host {

// The characters an Orvex console puts into the keyboard input on "\eZ".
inline constexpr std::uint8_t orvexIdentifyAnswer[] = {0x1B, '/', 'K'};

std::unique_ptr<platform::ConsoleDevice> makeOrvexConsole(platform::Machine& machine);

// A machine of the given kind with its console device wired in.
std::unique_ptr<platform::Machine> makeMachine(const platform::MachineConfig& config);

}  // namespace korve::host
