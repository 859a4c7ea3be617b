#pragma once
// What the Pg4uw progress bar of the main form shows: the displayed percent
// and operation name, the rule that decides when a progress report moves the
// bar, and the picture a painter draws from them. Console thread only.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace taviro {

class ProgressDisplay {
 public:
  // The painter's picture of a bar clientWidth pixels wide.
  struct Picture {
    int32_t percent = 0;      // 0..100 as painted
    int32_t filledWidth = 0;  // pixels from the left, orange RGB(200, 100, 0); the rest white
    std::string text;         // centred, bold "Courier New" 18 px; white over the filled part
  };

  // Installs the painter; repaint asks the bar to be drawn again. Without one
  // installed, progress reports leave the display alone.
  void Install(std::function<void()> repaint) { repaint_ = std::move(repaint); }
  void Uninstall() { repaint_ = nullptr; }
  bool Installed() const { return static_cast<bool>(repaint_); }

  // A progress report of `percent` for `operation`: within one operation the
  // bar only grows, a 0 shows only after a full bar, 100 shows once anything
  // was shown. true when the bar moved (and was repainted).
  bool Offer(int32_t percent, int32_t operation);
  // After a result: "Ready.".
  void Clear();

  int32_t Percent() const { return percent_; }
  const std::string& Name() const { return name_; }

  // Called by the painter on every paint; a displayed 95 or more becomes 100.
  Picture Paint(int32_t clientWidth);

  // "Ready." below 1, "Name... (40%)" below 100, "Name (100%)" otherwise.
  static std::string Text(int32_t percent, std::string_view name);

 private:
  void Repaint() {
    if (repaint_) repaint_();
  }

  std::function<void()> repaint_;
  int32_t percent_ = 0;
  std::string name_;
};

}  // namespace taviro
