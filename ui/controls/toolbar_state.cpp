// The customisable toolbar's model.
#include "ui/controls/toolbar_state.h"

#include <algorithm>
#include <cstring>

namespace ctl {

namespace {

// Writes the value as four bytes, lowest first: 0x01020304 becomes 04 03 02 01. Get32 reads the
// same order back.
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Reads four bytes starting at p. The caller must already have checked that they lie inside the
// block.
uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// One button's 20 bytes: picture, command, state, style, two padding bytes, data, text index.
void PutButton(std::vector<uint8_t>& out, const TBBUTTON& b) {
  // Record offsets: picture at 0, command at 4, state at 8, style at 9, zero padding at 10 and 11,
  // data at 12, text index at 16. GetButton reads these same offsets back.
  Put32(out, static_cast<uint32_t>(b.iBitmap));
  Put32(out, static_cast<uint32_t>(b.idCommand));
  out.push_back(b.fsState);
  out.push_back(b.fsStyle);
  out.push_back(0);
  out.push_back(0);
  Put32(out, b.dwData);
  Put32(out, static_cast<uint32_t>(b.iString));
}

// Reverses PutButton. The two padding bytes at offsets 10 and 11 are skipped.
TBBUTTON GetButton(const uint8_t* p) {
  TBBUTTON b;
  b.iBitmap = static_cast<int32_t>(Get32(p));
  b.idCommand = static_cast<int32_t>(Get32(p + 4));
  b.fsState = p[8];
  b.fsStyle = p[9];
  b.dwData = Get32(p + 12);
  b.iString = static_cast<int32_t>(Get32(p + 16));
  return b;
}

// A wrapping separator that carries no control adds nothing to its row's width. Walk instead uses
// its height as the gap between rows.
int EffectiveWidth(const LayoutButton& b) {
  if (b.separator && b.wrap && !b.carriesControl()) return 0;
  return b.width;
}

}  // namespace

// The icon option comes before the text option. RestoreToolbarBlock reads them back in that order.
std::vector<uint8_t> SaveToolbarBlock(int iconOption, int textOption, const std::vector<TBBUTTON>& buttons) {
  std::vector<uint8_t> out;
  out.reserve(kBlockHeaderSize + buttons.size() * kButtonRecordSize);
  Put32(out, static_cast<uint32_t>(iconOption));
  Put32(out, static_cast<uint32_t>(textOption));
  for (const TBBUTTON& b : buttons) PutButton(out, b);
  return out;
}

bool RestoreToolbarBlock(std::span<const uint8_t> block, int* iconOption, int* textOption,
                         std::vector<TBBUTTON>* buttons) {
  // A block too short for the header is refused, and every output keeps its old value.
  if (block.size() < kBlockHeaderSize) return false;
  const uint8_t* p = block.data();
  // Trailing bytes too few for a whole record are dropped by the integer division, not refused.
  const size_t count = (block.size() - kBlockHeaderSize) / kButtonRecordSize;
  // Too many records refuses the whole block rather than cutting it short.
  if (count > kToolbarButtonsMax) return false;
  // Records go into a local vector. The outputs are only written once every record has passed, so
  // a refused block changes nothing.
  std::vector<TBBUTTON> read;
  read.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const TBBUTTON b = GetButton(p + kBlockHeaderSize + i * kButtonRecordSize);
    // A separator's picture field is its width, which the layout adds up.
    if ((b.fsStyle & TBSTYLE_SEP) && b.iBitmap > kSeparatorWidthMax) return false;
    read.push_back(b);
  }
  *iconOption = static_cast<int32_t>(Get32(p));
  *textOption = static_cast<int32_t>(Get32(p + 4));
  *buttons = std::move(read);
  return true;
}

// Every wrap is cleared first, then visible buttons are added to the row. When a button would
// overflow, a wrap is placed and the walk starts again after it. With widths 30, 30, 30 and width
// 70, the third button overflows at x=60, so button 1 wraps and the result is 2 rows. At width 0,
// only the first button of each row stays, so each button gets its own row. When no wrap point is
// found, the button stays and the row runs past the width.
int WrapAtWidth(std::vector<LayoutButton>& buttons, int width) {
  for (auto& b : buttons) b.wrap = false;
  int rows = 1;
  int x = 0;
  size_t rowStart = 0;
  for (size_t i = 0; i < buttons.size(); ++i) {
    const LayoutButton& b = buttons[i];
    if (!b.visible()) continue;
    if (x + b.width > width) {
      // A plain separator of this row first, then any button before it that is no control slot; the walk
      // goes on after the wrapped one.
      size_t at = buttons.size();
      // The search begins with the overflowing button itself, so an overflowing plain separator
      // wraps in its own place.
      for (size_t j = i + 1; j-- > rowStart;) {
        if (buttons[j].visible() && buttons[j].separator && buttons[j].command == 0) {
          at = j;
          break;
        }
      }
      if (at == buttons.size()) {
        // This search begins at the button before the overflowing one, so the overflowing button
        // opens the next row.
        for (size_t j = i; j-- > rowStart;) {
          if (buttons[j].visible() && !buttons[j].carriesControl()) {
            at = j;
            break;
          }
        }
      }
      if (at != buttons.size()) {
        buttons[at].wrap = true;
        ++rows;
        rowStart = at + 1;
        x = 0;
        // The loop's ++i resumes at the button just after the wrap, so buttons already counted in
        // the old row are walked again.
        i = at;
        continue;
      }
    }
    x += b.width;
  }
  return rows;
}

namespace {

// Walks the wrapped buttons; places them when asked.
LayoutSize Walk(const std::vector<LayoutButton>& buttons, int buttonHeight, std::vector<LayoutButton>* placed) {
  // Each visible button goes at the running x of its row. A wrap moves y down by the row's height,
  // then by the wrapping separator's height as the gap. The size grows to the furthest x and the
  // lowest y reached.
  LayoutSize size;
  int x = 0, y = 0, rowHeight = 0, inRow = 0;
  for (size_t i = 0; i < buttons.size(); ++i) {
    const LayoutButton& b = buttons[i];
    if (!b.visible()) continue;
    if (placed) {
      (*placed)[i].x = x;
      (*placed)[i].y = y;
    }
    x += EffectiveWidth(b);
    rowHeight = std::max(rowHeight, (b.separator && b.wrap && !b.carriesControl()) ? 0 : b.height);
    ++inRow;
    size.width = std::max(size.width, x);
    size.height = std::max(size.height, y + rowHeight);
    if (b.wrap) {
      // A row holding only a wrapping separator has a row height of 0, so it is given a full
      // button height instead.
      y += (inRow == 1 && b.separator) ? buttonHeight : rowHeight;
      if (b.separator) y += b.height;
      size.height = std::max(size.height, y);
      x = 0;
      rowHeight = 0;
      inRow = 0;
    }
  }
  return size;
}

}  // namespace

LayoutSize WrappedSize(const std::vector<LayoutButton>& buttons, int buttonHeight) {
  return Walk(buttons, buttonHeight, nullptr);
}

LayoutSize PlaceButtons(std::vector<LayoutButton>& buttons, int buttonHeight) {
  return Walk(buttons, buttonHeight, &buttons);
}

// Finds the narrowest width in [0, width] that gives the same number of rows as width itself. With
// widths 30, 30, 30 and width 70 there are 2 rows: the search tries 35, 53, 62, 58, 60 and 59,
// ending at 60. The buttons are left wrapped, and hi is returned.
int FitWidth(std::vector<LayoutButton>& buttons, int width) {
  const int target = WrapAtWidth(buttons, width);
  int lo = 0, hi = width;
  while (lo < hi) {
    const int mid = lo + (hi - lo) / 2;
    if (WrapAtWidth(buttons, mid) == target)
      hi = mid;
    else
      lo = mid + 1;
  }
  // If even hi gives a different row count, the bar is wrapped at the width it was given, and that
  // width is returned.
  if (WrapAtWidth(buttons, hi) != target) {  // the bounds met without it
    WrapAtWidth(buttons, width);
    return width;
  }
  // Wrapped again at what the rows really take.
  const int used = WrappedSize(buttons, 0).width;
  WrapAtWidth(buttons, used);
  return hi;
}

void FitHeight(std::vector<LayoutButton>& buttons, int length, int buttonHeight) {
  // Width 0 gives the tallest, narrowest wrap (one button per row), and 32767 gives a single row.
  // These two bound a bisection on width that looks for a height equal to length.
  WrapAtWidth(buttons, 0);
  LayoutSize lo = WrappedSize(buttons, buttonHeight);
  WrapAtWidth(buttons, 32767);
  LayoutSize hi = WrappedSize(buttons, buttonHeight);
  while (lo.width < hi.width) {
    WrapAtWidth(buttons, (lo.width + hi.width) / 2);
    const LayoutSize mid = WrappedSize(buttons, buttonHeight);
    // Wrapping narrower never comes out wider, so the middle stays inside the bounds; the width tests only
    // guard the loop's end should a layout ever break that.
    if (mid.height > length) {
      // When the bisection makes no progress, the bar settles on the wider, shorter wrap.
      if (lo == mid || mid.width < lo.width) {
        WrapAtWidth(buttons, hi.width);
        return;
      }
      lo = mid;
    } else if (mid.height < length) {
      if (hi == mid || mid.width > hi.width) {
        // When the bisection makes no progress this way, the bar settles on the narrower, taller
        // wrap, even though its height is over length.
        WrapAtWidth(buttons, lo.width);
        return;
      }
      hi = mid;
    } else {
      // An exact height keeps the middle wrap just made.
      return;
    }
  }
}

// Vertical means neither stretched nor horizontal. A separator is never taller than a button.
// Example: a wrapping separator of width 8 and height 22, with button height 22, gives {0, 8}
// above version 4.71, {0, 19} below it, and {0, 22} at exactly 4.71.
LayoutSize ButtonSize(const ToolbarLayout& bar, const LayoutButton& b, unsigned mode) {
  LayoutSize s{b.width, b.height};
  if (b.separator) s.height = std::min(s.height, bar.buttonHeight);
  const bool vertical = !(mode & (LM_STRETCH | LM_HORZ));
  if (b.carriesControl() && bar.hideControlsWhenVertical && vertical) return {0, 0};
  if (b.carriesControl() && b.hidden && b.hasControl) return {b.controlWidth, b.controlHeight};
  if (b.separator && b.wrap && !b.hasControl) {
    const int former = s.width;
    s.width = 0;
    if (bar.comCtlVersion < kComCtl471) s.height -= 3;
    else if (bar.comCtlVersion > kComCtl471) s.height = former;
  }
  return s;
}

namespace {

// The working copy: every button at its size in the mode (wrap-dependent sizes come after wrapping).
std::vector<LayoutButton> Working(const ToolbarLayout& bar, unsigned mode) {
  // Sizes are taken with wrap cleared, so a wrapping separator keeps its full width while the new
  // wrap is decided. The old wrap flag is put back afterwards.
  std::vector<LayoutButton> work = bar.buttons;
  for (LayoutButton& b : work) {
    const bool wrap = b.wrap;
    b.wrap = false;
    const LayoutSize s = ButtonSize(bar, b, mode);
    b.width = s.width;
    b.height = s.height;
    b.wrap = wrap;
  }
  return work;
}

// Sizes that follow the wrap: a wrapping separator lends its width to the row gap.
void SizeWraps(const ToolbarLayout& bar, std::vector<LayoutButton>& work, unsigned mode) {
  for (size_t i = 0; i < work.size(); ++i) {
    if (!work[i].separator || !work[i].wrap || work[i].hasControl) continue;
    // Starts again from the bar's own size, not the working copy, so a separator's width is not
    // moved into its height twice.
    LayoutButton b = bar.buttons[i];
    b.wrap = true;
    const LayoutSize s = ButtonSize(bar, b, mode);
    work[i].width = s.width;
    work[i].height = s.height;
  }
}

}  // namespace

LayoutSize CalcLayout(ToolbarLayout& bar, unsigned mode, int length) {
  LayoutSize result;
  // An empty bar or a fixed-size bar measures 0 by 0 and commits nothing.
  if (bar.buttons.empty() || (bar.style & CBRS_SIZE_FIXED)) return result;
  std::vector<LayoutButton> work = Working(bar, mode);
  const bool horz = (mode & LM_HORZ) != 0;
  // For a dynamic bar, the width to wrap at is chosen in this order: the remembered width, one row
  // when docked horizontally, one column when docked vertically, a requested length with the
  // inside borders added (as height with LM_LENGTHY), the remembered width when floating, and
  // lastly row or column by orientation.
  if (bar.style & CBRS_SIZE_DYNAMIC) {
    if (mode & LM_MRUWIDTH)
      FitWidth(work, bar.mruWidth);
    else if (mode & LM_HORZDOCK)
      FitWidth(work, 32767);
    else if (mode & LM_VERTDOCK)
      FitWidth(work, 0);
    else if (length != -1) {
      if (mode & LM_LENGTHY)
        FitHeight(work, length + bar.insideHeight, bar.buttonHeight);
      else
        FitWidth(work, length + bar.insideWidth);
    } else if (bar.floating)
      FitWidth(work, bar.mruWidth);
    else
      FitWidth(work, horz ? 32767 : 0);
  } else {
    FitWidth(work, horz ? 32767 : 0);
  }
  SizeWraps(bar, work, mode);
  LayoutSize size = PlaceButtons(work, bar.buttonHeight);
  // Only a commit writes wraps, positions and control widths back to the bar. A floating dynamic
  // bar also remembers its new width for later layouts.
  if (mode & LM_COMMIT) {
    if (bar.floating && (bar.style & CBRS_SIZE_DYNAMIC)) bar.mruWidth = size.width;
    const bool hide = bar.vertDocked && bar.hideControlsWhenVertical;
    for (size_t i = 0; i < bar.buttons.size(); ++i) {
      LayoutButton& b = bar.buttons[i];
      b.wrap = work[i].wrap;
      b.x = work[i].x;
      b.y = work[i].y;
      if (b.carriesControl() && b.hasControl) {
        b.width = b.controlWidth;
        b.hidden = hide;
      }
    }
  }
  // The inside borders are added back. A stretched bar claims 32767 along its length.
  result = {size.width + bar.insideWidth, size.height + bar.insideHeight};
  if (mode & LM_STRETCH) {
    if (horz) result.width = 32767;
    else result.height = 32767;
  }
  return result;
}

LayoutSize CalcFixedLayout(ToolbarLayout& bar, bool stretch, bool horz) {
  return CalcLayout(bar, (stretch ? LM_STRETCH : 0) | (horz ? LM_HORZ : 0));
}

LayoutSize CalcDynamicLayout(ToolbarLayout& bar, int length, unsigned mode) {
  // A docked query with no length, no remembered width and no commit is answered as a fixed
  // layout. Vertical docking ends up as a single column through CalcLayout.
  if (length == -1 && !(mode & (LM_MRUWIDTH | LM_COMMIT)) && (mode & (LM_HORZDOCK | LM_VERTDOCK)))
    return CalcFixedLayout(bar, (mode & LM_STRETCH) != 0, (mode & LM_HORZDOCK) != 0);
  return CalcLayout(bar, mode, length);
}

// ---------------------------------------------------------------------------

void CToolButtonArray::SetSize(size_t count, int growBy) {
  // A negative growBy keeps the previous step. allocated_ only tracks capacity, while items_
  // always takes exactly count records. Example: with 100 items and step 0, growing to 101 uses
  // step clamp(12, 4, 1024) = 12, so allocated_ becomes max(101, 112) = 112. Shrinking leaves
  // allocated_ as it is.
  if (growBy >= 0) growBy_ = growBy;
  if (count > allocated_) {
    int step = growBy_;
    if (step <= 0) step = static_cast<int>(std::clamp<size_t>(items_.size() / 8, 4, 1024));
    allocated_ = std::max(count, allocated_ + static_cast<size_t>(step));
  }
  const size_t old = items_.size();
  items_.resize(count);
  for (size_t i = old; i < count; ++i) items_[i].button.iString = 0;  // new records are zero-filled
}

size_t CToolButtonArray::Add(const ToolButtonRecord& r) {
  const size_t at = items_.size();
  SetSize(at + 1);
  items_[at] = r;
  return at;
}

void CToolButtonArray::Append(const CToolButtonArray& other) {
  const size_t at = items_.size();
  SetSize(at + other.size());
  // SetSize makes room first, then the other array's records are copied after the existing ones.
  std::copy(other.items_.begin(), other.items_.end(), items_.begin() + static_cast<long>(at));
}

void CToolButtonArray::RemoveAll() {
  items_.clear();
  allocated_ = 0;
}

// Each record is the 20-byte button, a 4-byte zero text slot, then a 4-byte in-use flag.
// Deserialize reads the flag back at offset 24.
std::vector<uint8_t> CToolButtonArray::Serialize() const {
  std::vector<uint8_t> out;
  Put32(out, static_cast<uint32_t>(items_.size()));
  for (const ToolButtonRecord& r : items_) {
    PutButton(out, r.button);
    Put32(out, 0);  // the text's slot
    Put32(out, r.inUse ? 1u : 0u);
  }
  return out;
}

bool CToolButtonArray::Deserialize(std::span<const uint8_t> block) {
  if (block.size() < 4) return false;
  const uint32_t count = Get32(block.data());
  // The count is checked by dividing the bytes available, so a huge count cannot overflow a
  // multiplication. A count the block cannot hold is refused, and the array is left unchanged.
  if (count > (block.size() - 4) / kRecordSize) return false;
  std::vector<ToolButtonRecord> read(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* p = block.data() + 4 + i * kRecordSize;
    read[i].button = GetButton(p);
    read[i].inUse = Get32(p + 24) != 0;
  }
  items_ = std::move(read);
  // After a load, capacity equals the exact record count.
  allocated_ = items_.size();
  return true;
}

}  // namespace ctl
