#pragma once
// The child controls of the remote display dialog: their ids, kinds, styles and places
// below the picture. Pure data computed from the recorder's screen size, so that the
// geometry is checked without a window.

#include <array>
#include <cstddef>
#include <cstdint>

namespace remote_display {

// Control ids, which also name each control's role.
enum class ControlId : int32_t {
  kStatus = 310,
  kLabelUserName = 311,
  kEditUserName = 312,
  kLabelPassword = 313,
  kEditPassword = 314,
  kBtnControl = 315,
  kBtnPrint = 316,
  kVersion = 317,
};

enum class ControlKind { kStaticText, kPushButton, kEditBox };

// Left, top, right, bottom in the dialog's client pixels; right and bottom exclusive.
struct ControlRect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;

  int32_t width() const { return right - left; }
  int32_t height() const { return bottom - top; }
  bool operator==(const ControlRect&) const = default;
};

struct ChildControlRow {
  ControlId id;
  ControlKind kind;
  ControlRect rect;
  bool enabled;      // at creation; the control button is disabled right after
  int32_t maxLength; // characters an edit box accepts; 0 for other kinds
  bool masked;       // an edit box that shows masking characters
};

// The number of characters either credentials box accepts.
inline constexpr int32_t kCredentialBoxMaxLength = 25;

// The dialog is this much larger than the picture: a narrow margin on the right and the
// controls' band below.
inline constexpr int32_t kDialogExtraWidth = 5;
inline constexpr int32_t kDialogExtraHeight = 110;

inline constexpr std::size_t kChildControlCount = 8;

// The child controls in their creation order for a screen of width × height pixels.
std::array<ChildControlRow, kChildControlCount> ChildControlLayout(int32_t width, int32_t height);

// The dialog window's size for a screen size.
inline constexpr int32_t DialogWidth(int32_t width) { return width + kDialogExtraWidth; }
inline constexpr int32_t DialogHeight(int32_t height) { return height + kDialogExtraHeight; }

}  // namespace remote_display
