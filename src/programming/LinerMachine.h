#pragma once
// The machine worker seen through the programming part's narrow seam.

#include "core/Liner.h"
#include "programming/ProgrammingView.h"

namespace taviro {

class CLinerProgrammingMachine final : public IProgrammingMachine {
 public:
  explicit CLinerProgrammingMachine(CLiner& liner) : liner_(liner) {}
  uint32_t GetStatus() const override { return liner_.GetStatus(); }
  void AlarmStop(uint32_t code) override { liner_.AlarmStop(code); }
  void PulseResult() override { liner_.PulseResult(); }

 private:
  CLiner& liner_;
};

}  // namespace taviro
