/*
 * Builds the text of the progress line and of the closing line, and draws the progress line on
 * standard error. ProgressLine::show builds its text from the waiting text or, when that is empty,
 * from progress_. It skips a redraw that comes sooner than kRedraw or repeats what is shown, and
 * pads over a longer earlier line. clear blanks what show drew and resets shownWidth_ and shown_;
 * show reads those two to tell whether a line is on screen.
 */
#include "discover/views/progress.h"

#include <utility>

#include "platform/console.h"

namespace discover {
namespace {

std::string counted(std::uint64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// Tenths of a second, rounded: "1.5".
std::string seconds(std::chrono::milliseconds elapsed) {
  // Adding 50 before dividing rounds half up: 1450 ms gives 15 tenths, "1.5", and 1449 ms gives
  // 14, "1.4".
  const std::int64_t tenths = (elapsed.count() + 50) / 100;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

}  // namespace

std::string progressText(const Progress& progress) {
  std::string text;
  // With a single round planned, the prefix is left out and the line starts at "requests sent".
  if (progress.rounds > 1) {
    text =
        "round " + std::to_string(progress.round) + " of " + std::to_string(progress.rounds) + ": ";
  }
  return text + "requests sent: " + std::to_string(progress.sent) + " of " +
         std::to_string(progress.total) + ", devices: " + std::to_string(progress.devices);
}

std::string doneText(const RunDone& done) {
  if (done.devices == 0) {
    return {};
  }
  std::string text = counted(done.devices, "device", "devices") + " answered";
  if (done.hostsAsked > 0) {
    text += " of " + counted(done.hostsAsked, "host", "hosts") + " asked";
  }
  // The first link follows " on " and the rest ", ", so {eth0, wlan0} gives " on eth0, wlan0".
  // This can follow the hosts part when both are set.
  for (std::size_t i = 0; i < done.links.size(); ++i) {
    text += (i == 0 ? " on " : ", ") + done.links[i];
  }
  text += " in " + seconds(done.elapsed) + " s";
  if (done.rounds > 1) {
    text += " (" + std::to_string(done.rounds) + " rounds)";
  }
  return text;
}

void ProgressLine::show(std::chrono::steady_clock::time_point now) {
  // The first draw after construction or clear() has shownWidth_ 0, so it is never held back by
  // kRedraw.
  if (!enabled_ || (shownWidth_ > 0 && now - lastShown_ < kRedraw)) {
    return;
  }
  std::string text = "discover: " + (waiting_.empty() ? progressText(progress_) : waiting_);
  // An unchanged text leaves lastShown_ as it was, so the next change may be drawn at once.
  if (text == shown_) {
    return;
  }
  lastShown_ = now;
  std::string line = "\r" + text;
  const std::size_t width = text.size();
  if (width < shownWidth_) {
    // For example, a 40-character line followed by a 35-character one gets 5 spaces. Otherwise the
    // carriage return would leave the old tail visible.
    line.append(shownWidth_ - width, ' ');  // over the rest of a longer line
  }
  shownWidth_ = width;
  shown_ = std::move(text);
  platform::writeStderr(line);
}

void ProgressLine::clear() {
  if (shownWidth_ == 0) {
    return;
  }
  // The final carriage return leaves the cursor at the start of the blanked line for the output
  // that follows.
  platform::writeStderr("\r" + std::string(shownWidth_, ' ') + "\r");
  shownWidth_ = 0;
  shown_.clear();
}

}  // namespace discover
