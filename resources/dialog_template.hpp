// Dialog templates as data, for platforms whose dialog boxes are drawn by the
// library itself. Each template matches its entry in tolvar.rc.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tolvar::resources {

struct dialog_control {
  const char *window_class; // "BUTTON" or "STATIC"
  int id;                   // -1 for none
  const char *text;
  int x, y, width, height; // dialog units
  uint32_t style;
};

struct dialog_template {
  const char *name;
  const char *caption;
  uint32_t style;
  int x, y, width, height;
  int font_size;
  const char *font;
  const dialog_control *controls;
  size_t control_count;
};

// The template of that name (compared without regard to case), or null.
const dialog_template *find_dialog(const char *name);

} // namespace tolvar::resources
