// Sounds and the timer hook that measures their tones.
#pragma once

#include <cstdint>

namespace korve {

struct Program;

void installTimerHook(Program& p);
void removeTimerHook(Program& p);
void delayTicks(Program& p, std::uint16_t length);
void playTone(Program& p, std::uint16_t divisor, std::uint16_t length);
void errorSound(Program& p);
void successSound(Program& p);
void promptSound(Program& p);

}  // namespace korve
