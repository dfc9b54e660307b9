// The browser engine's module: the only code that links the engine, loaded by the page host when a page needs it.
#include "ui/controls/web/web_engine_module.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QMenu>
#include <QQuickWindow>
#include <QWebEngineLoadingInfo>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <filesystem>
#include <system_error>

namespace {

// The engine's processes are kept to what the pages use: one renderer for every page (one raster thread
// for a few small pages), no zygote where
// there is no sandbox to fork it for, and software drawing where there is no GPU to draw with. Flags the
// user gave come first and are kept.
QByteArray LeanEngineFlags(QByteArray flags, bool sandboxed, bool gpu) {
  auto add = [&flags](const char* flag, const char* name) {
    if (flags.contains(name)) return;
    if (!flags.isEmpty()) flags += ' ';
    flags += flag;
  };
  add("--renderer-process-limit=1", "--renderer-process-limit");
  add("--num-raster-threads=1", "--num-raster-threads");
  if (!sandboxed) add("--no-zygote", "--no-zygote");
  if (!gpu) add("--disable-gpu", "--disable-gpu");
  return flags;
}

bool HasGpu() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec))
    if (entry.path().filename().string().rfind("renderD", 0) == 0) return true;
  return false;
}

void Prepare() {
  static bool done = false;
  if (done) return;
  done = true;
  // The view draws through Qt Quick's software renderer: a view drawn through the graphics stack turns
  // its whole window into one, which re-creates the window (it leaves the screen for a moment), and a
  // window made that way from the start loads the graphics driver with the program, doubling its memory.
  QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  const QByteArray given = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
  const bool sandboxed = !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX") && !given.contains("--no-sandbox");
  qputenv("QTWEBENGINE_CHROMIUM_FLAGS", LeanEngineFlags(given, sandboxed, HasGpu()));
}

// window.external, made as the document is created, so that a page's first line of script finds it. The
// object has one name, whose value it never changes: every name that begins as it does (width folded)
// reads that value and takes a write without effect; any other name is unknown, read or written. Keys
// that are no names (the symbols the engine itself looks for) read undefined.
QString ExternalScript(const QString& value) {
  const QString literal = QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
  return QStringLiteral(
             "(function () {"
             "  var value = %1;"
             "  function known(name) {"
             "    if (typeof name !== 'string') return false;"
             "    return name.slice(0, 3).replace(/[\\uFF01-\\uFF5E]/g, function (c) {"
             "      return String.fromCharCode(c.charCodeAt(0) - 0xFEE0); }) === 'xxy';"
             "  }"
             "  function unknown() { throw new TypeError(\"Object doesn't support this property or method\"); }"
             "  window.external = new Proxy({}, {"
             "    get: function (target, name) {"
             "      if (typeof name !== 'string') return undefined;"
             "      return known(name) ? value : unknown();"
             "    },"
             "    set: function (target, name) { return known(name) || unknown(); },"
             "    defineProperty: function (target, name) { return known(name) || unknown(); },"
             "    deleteProperty: function (target, name) { return known(name) || unknown(); },"
             "    has: function (target, name) { return known(name); }"
             "  });"
             "})();")
      .arg(literal);
}

QWebEngineView* Engine(QWidget* view) { return static_cast<QWebEngineView*>(view); }

QWidget* CreateView(QWidget* host, void (*loaded)(QWidget* host, const QUrl& url, bool ok),
                    void (*newWindow)(QWidget* host, const QUrl& url, bool byUser)) {
  auto* view = new QWebEngineView(host);
  // Script opens no window by itself: the engine refuses a window.open that no click or key of the user's
  // led to, and the host decides about the rest (no request is opened in a view of the engine's own).
  view->page()->settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
  QObject::connect(view->page(), &QWebEnginePage::newWindowRequested, host, [host, newWindow](QWebEngineNewWindowRequest& request) {
    newWindow(host, request.requestedUrl(), request.isUserInitiated());
  });
  QObject::connect(view->page(), &QWebEnginePage::loadingChanged, host, [host, loaded](const QWebEngineLoadingInfo& info) {
    if (info.status() != QWebEngineLoadingInfo::LoadStartedStatus)
      loaded(host, info.url(), info.status() == QWebEngineLoadingInfo::LoadSucceededStatus);
  });
  return view;
}

// The document's own scroll bars go, from its first layout; elements, text boxes and frames inside it keep
// theirs, and the document still scrolls by wheel and keys.
const char kNoDocumentScrollBars[] =
    "(function () {"
    "  var sheet = new CSSStyleSheet();"
    "  sheet.replaceSync('html::-webkit-scrollbar { display: none !important; }');"
    "  document.adoptedStyleSheets = document.adoptedStyleSheets.concat([sheet]);"
    "})();";

// A script run as each document of the page is created.
void AddScript(QWebEnginePage* page, const QString& name, quint32 world, bool frames, const QString& source) {
  QWebEngineScript script;
  script.setName(name);
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setWorldId(world);
  script.setRunsOnSubFrames(frames);
  script.setSourceCode(source);
  page->scripts().insert(script);
}

void AttachSite(QWidget* view, QObject* external) {
  QWebEnginePage* page = Engine(view)->page();
  AddScript(page, QStringLiteral("tessaly-no-scroll-bars"), QWebEngineScript::ApplicationWorld, false,
            QString::fromLatin1(kNoDocumentScrollBars));
  // One object for the whole page: the script of its frames reaches it as well.
  if (external)
    AddScript(page, QStringLiteral("tessaly-external"), QWebEngineScript::MainWorld, true,
              ExternalScript(external->property("xxyyzz").toString()));
}

void Load(QWidget* view, const QUrl& url) { Engine(view)->load(url); }
QString Title(QWidget* view) { return Engine(view)->title(); }
QMenu* ContextMenu(QWidget* view) { return Engine(view)->createStandardContextMenu(); }

const WebEngineModule kModule = {kWebEngineModuleVersion, Prepare, CreateView, AttachSite, Load, Title, ContextMenu};
}  // namespace

extern "C" Q_DECL_EXPORT const WebEngineModule* TessalyWebEngineModule() { return &kModule; }
