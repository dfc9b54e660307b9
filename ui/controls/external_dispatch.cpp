// CExternalDispatch: the external object of embedded pages.
#include "ui/controls/external_dispatch.h"

int CExternalDispatch::GetIDsOfNames(const QString& name) {
  // Width-insensitive only: a full-width letter equals its half-width form; other look-alikes stay apart.
  QString folded = name.left(3);
  for (QChar& c : folded)
    if (c.unicode() >= 0xFF01 && c.unicode() <= 0xFF5E) c = QChar(c.unicode() - 0xFEE0);
  return folded == QLatin1String("xxy") ? kDispId : kDispIdUnknown;
}
