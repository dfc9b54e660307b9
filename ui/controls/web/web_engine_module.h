// The table of functions the browser engine's module gives the page host, which loads it on first use.
#pragma once

class QMenu;
class QObject;
class QString;
class QUrl;
class QWidget;

// A view is the engine's widget, a child of its host; the host deletes it.
struct WebEngineModule {
  int version;  // kWebEngineModuleVersion: a module of another build is not used
  // The engine's process flags and graphics: before the first view.
  void (*prepare)();
  // A new view in host; every finished load is reported to loaded(host, address, ok), and every request of
  // the page for a new window to newWindow(host, address, whether the user's own click or key asked for it).
  QWidget* (*createView)(QWidget* host, void (*loaded)(QWidget* host, const QUrl& url, bool ok),
                         void (*newWindow)(QWidget* host, const QUrl& url, bool byUser));
  // A window's site: no scroll bars of the document's own, and the external object (when there is one) as
  // window.external in every frame.
  void (*attachSite)(QWidget* view, QObject* external);
  void (*load)(QWidget* view, const QUrl& url);
  QString (*title)(QWidget* view);
  // The engine's own context menu for the page, for the caller to show.
  QMenu* (*contextMenu)(QWidget* view);
};

inline constexpr int kWebEngineModuleVersion = 3;
#define TESSALY_WEB_ENGINE_ENTRY "TessalyWebEngineModule"

extern "C" const WebEngineModule* TessalyWebEngineModule();
