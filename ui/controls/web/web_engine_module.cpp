// The browser engine's module: the only code that links the engine, loaded by the page host when a page needs it.
#include "ui/controls/web/web_engine_module.h"

#include <QColor>
#include <QFile>
#include <QMenu>
#include <QQuickWindow>
#include <QWebChannel>
#include <QWebEngineLoadingInfo>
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

// The channel's client script, then the hand-over of the application's object as window.external.
QString ExternalScript() {
  QFile f(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
  QString js;
  if (f.open(QIODevice::ReadOnly)) js = QString::fromUtf8(f.readAll());
  js += QStringLiteral(
      "\nnew QWebChannel(qt.webChannelTransport, function (channel) {"
      "  var object = channel.objects.external;"
      // The object has one name: every name that begins as it does (width folded) reads its value and
      // takes a write without effect; any other name is unknown, however the channel's object is made.
      "  function known(name) {"
      "    if (typeof name !== 'string') return false;"
      "    return name.slice(0, 3).replace(/[\\uFF01-\\uFF5E]/g, function (c) {"
      "      return String.fromCharCode(c.charCodeAt(0) - 0xFEE0); }) === 'xxy';"
      "  }"
      "  function unknown() { throw new TypeError(\"Object doesn't support this property or method\"); }"
      "  window.external = new Proxy({}, {"
      "    get: function (target, name) { return known(name) ? object.xxyyzz : undefined; },"
      "    set: function (target, name) { return known(name) || unknown(); },"
      "    defineProperty: function (target, name) { return known(name) || unknown(); },"
      "    deleteProperty: function (target, name) { return known(name) || unknown(); },"
      "    has: function (target, name) { return known(name); }"
      "  });"
      "  document.dispatchEvent(new Event('externalready'));"
      "});\n");
  return js;
}

QWebEngineView* Engine(QWidget* view) { return static_cast<QWebEngineView*>(view); }

QWidget* CreateView(QWidget* host, void (*loaded)(QWidget* host, const QUrl& url, bool ok)) {
  auto* view = new QWebEngineView(host);
  QObject::connect(view->page(), &QWebEnginePage::loadingChanged, host, [host, loaded](const QWebEngineLoadingInfo& info) {
    if (info.status() != QWebEngineLoadingInfo::LoadStartedStatus)
      loaded(host, info.url(), info.status() == QWebEngineLoadingInfo::LoadSucceededStatus);
  });
  return view;
}

void AttachSite(QWidget* view, QObject* external) {
  QWebEnginePage* page = Engine(view)->page();
  page->settings()->setAttribute(QWebEngineSettings::ShowScrollBars, false);
  if (!external) return;
  auto* channel = new QWebChannel(page);
  channel->registerObject(QStringLiteral("external"), external);
  page->setWebChannel(channel, QWebEngineScript::MainWorld);
  QWebEngineScript script;
  script.setName(QStringLiteral("tessaly-external"));
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setWorldId(QWebEngineScript::MainWorld);
  script.setRunsOnSubFrames(false);
  script.setSourceCode(ExternalScript());
  page->scripts().insert(script);
}

void Load(QWidget* view, const QUrl& url) { Engine(view)->load(url); }
QString Title(QWidget* view) { return Engine(view)->title(); }
void SetBackground(QWidget* view, const QColor& color) { Engine(view)->page()->setBackgroundColor(color); }
QMenu* ContextMenu(QWidget* view) { return Engine(view)->createStandardContextMenu(); }

const WebEngineModule kModule = {kWebEngineModuleVersion, Prepare, CreateView, AttachSite, Load, Title, SetBackground, ContextMenu};
}  // namespace

extern "C" Q_DECL_EXPORT const WebEngineModule* TessalyWebEngineModule() { return &kModule; }
