// The embedded web page host: CWebControlSite, the browser host created on first show, and CWebPageDlg.
#pragma once

#include <cstdint>
#include <memory>

#include <QBasicTimer>
#include <QDialog>
#include <QFrame>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include "platform/wintypes.h"

class QColor;
class QTextBrowser;
class CExternalDispatch;
struct WebEngineModule;

// The registered message "CustomControlSiteMsg": wParam 1 asks for a site (lParam: CtrlSiteQuery*),
// wParam 2 asks what to do with a context menu (lParam: ContextMenuQuery*).
UINT CustomControlSiteMsg();
inline constexpr WPARAM kSiteCreate = 1;
inline constexpr WPARAM kSiteContextMenu = 2;

class CWebControlSite;
struct CtrlSiteQuery {
  QWidget* container = nullptr;     // in
  CWebControlSite* site = nullptr;  // out; owned by the container
};
struct ContextMenuQuery {
  QPoint screenPoint;
  int result = 1;  // out: 0 = taken (no browser menu)
};

// Sends the message to the window and then up its parents until one answers non-zero.
bool SendCustomControlSiteMsg(QWidget* window, WPARAM wParam, void* record);

// Called before the application object: the engine's shared GL context is made when the engine first
// starts rather than with the application.
void DeferEngineGraphics();

// The application's external object reached by page script as window.external (set once at start).
void SetExternalDispatch(CExternalDispatch* external);
CExternalDispatch* ExternalDispatch();

// The browser engine is a module of its own, loaded when the first page needs it, so that a start without
// such a page maps none of it. Looked for in the build folder, beside the program, then by the loader's
// search; null, after one log line, when it cannot be used.
const WebEngineModule* WebEngine();
// Makes WebEngine() load the module from this file alone (empty: the usual places) at its next call.
void SetWebEngineModulePath(const QString& path);

// The host behaviour a window supplies for its pages: no border, none of the document's own scroll bars, no browser
// context menu, and the external object.
class CWebControlSite {
 public:
  bool ScrollBars() const { return false; }
  // Applies the site to a freshly created view.
  void Attach(const WebEngineModule* engine, QWidget* view, QWidget* host);
  void Attach(QTextBrowser* view, QWidget* host);
};

// How a window hosting a browser answers "CustomControlSiteMsg": for a create request with a container
// its site (made on first use), for a menu request with a record the menu taken as shown (result 0);
// 1 when answered, 0 for any other request.
LRESULT AnswerSiteRequest(WPARAM wParam, LPARAM lParam, std::unique_ptr<CWebControlSite>* site);

// What a page needs to be drawn: a local page without script, frames, plug-ins or anything from the
// network, made only of what the rich-text view draws as the engine does, is drawn as rich text; every
// other page needs the browser engine; a local file that is no page (a FIFO, a device) is a failed load.
enum class PageNeeds { Plain, Engine, Unreadable };
PageNeeds ClassifyPage(const QUrl& url, QString* html = nullptr);
// A local address naming something that is neither a file nor a folder (a FIFO, a device).
bool IsNoPage(const QUrl& url);

// A placeholder that creates the browser the first time it is shown, so that windows that never
// show a page cost nothing. Without a site of its window the browser keeps its own sunken border.
class CWebBrowserHost : public QFrame {
  Q_OBJECT
 public:
  explicit CWebBrowserHost(QWidget* parent = nullptr);
  ~CWebBrowserHost() override;
  void Navigate(const QUrl& url);
  // Local pages without script are drawn as rich text, and the browser engine starts only for a page
  // that needs it, once the window has been drawn.
  void SetPlainLocalPages(bool on) { plainLocal_ = on; }
  // The engine starts once the window has been drawn, not when the page is first shown: a page in a
  // window that opens with the program then never holds back its first picture.
  void SetEngineAfterWindowDrawn(bool on) { afterDrawn_ = on; }
  // The engine's view (null until the engine has started for this host).
  QWidget* View() const { return view_; }
  // The title of the engine's page (empty without a view).
  QString Title() const;
  // The rich-text view of a plain local page (null until one is shown).
  QTextBrowser* PlainView() const { return plain_; }
  bool HasCustomSite() const { return site_ != nullptr; }
  CWebControlSite* Site() const { return site_; }
  // Every address given to Navigate, in order.
  const QList<QUrl>& Navigations() const { return navigations_; }
  // The address of the load last reported by downloadComplete: a link followed from the page is its own
  // load, so a failure names the link's target, not the address given to Navigate.
  const QUrl& LoadedUrl() const { return loaded_; }
  // A view's report of a finished load: its address is kept and downloadComplete emitted.
  void LoadReported(const QUrl& url, bool ok);
  // A page's request for a new window: a web address goes to the desktop's browser only when a click or key
  // of the user's in the page asked for it, one window for each such action and none within
  // kNewWindowGuardMs of the program's last one; anything else is refused (logged once a page).
  void NewWindowRequested(const QUrl& url, bool byUser);
  static constexpr uint64_t kNewWindowGuardMs = 1000;

 signals:
  void viewCreated();
  // The page finished loading (ok = false: a navigation error).
  void downloadComplete(bool ok);

 protected:
  void showEvent(QShowEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void create();
  void askSite();
  bool showPlain(const QUrl& url);
  void startEngineWhenDrawn();
  void reportEngineMissing();
  void reportLoadLater(const QUrl& url, bool ok);
  const WebEngineModule* engine_ = nullptr;  // the module of view_
  QWidget* view_ = nullptr;
  QTextBrowser* plain_ = nullptr;
  CWebControlSite* site_ = nullptr;
  bool siteAsked_ = false;
  bool plainLocal_ = false;
  bool afterDrawn_ = false;
  bool waitingForWindow_ = false;
  bool engineWanted_ = false;  // the page given last needs the browser engine
  bool engineMissing_ = false;  // the module could not be loaded: engine pages are failed loads
  QUrl pending_;
  QUrl plainShown_, plainBase_;  // the plain view's page and the base its links resolve against
  QUrl loaded_;
  QList<QUrl> navigations_;
  bool userActed_ = false;      // a click or key reached the page since its last window was opened
  bool refusalLogged_ = false;  // a refused window was logged for the page shown
};

// Where a window's frame of the given size goes when centred over around: its top-left corner, moved back
// inside area (the screen's work area) where it would stand out, its top-left corner first.
QPoint CentredPlace(const QSize& frame, const QRect& around, const QRect& area);

// A dialog that shows one page: about:blank first, then the page 60 ms after the first load.
class CWebPageDlg : public QDialog {
  Q_OBJECT
 public:
  explicit CWebPageDlg(QWidget* parent = nullptr);
  CWebPageDlg(const QString& title, const QUrl& url, QWidget* parent = nullptr);
  CWebBrowserHost* Browser() const { return browser_; }

 protected:
  bool event(QEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void timerEvent(QTimerEvent*) override;
  void showEvent(QShowEvent*) override;

 private:
  void init();
  bool firstDownload_ = false;
  bool placed_ = false;
  QString title_;
  QUrl url_;
  CWebBrowserHost* browser_;
  QBasicTimer timer_;
  std::unique_ptr<CWebControlSite> site_;
};
