// The embedded web page host.
#include "ui/controls/web/web_host.h"

#include <dlfcn.h>

#include <QCoreApplication>
#include <QDesktopServices>
#include <QColor>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QMenu>
#include <QOpenGLContext>
#include <QSurfaceFormat>
#include <QRegularExpression>
#include <QResizeEvent>
#include <QScrollBar>
#include <QAbstractTextDocumentLayout>
#include <QMouseEvent>
#include <QStringDecoder>
#include <QTextBrowser>
#include <QTextFrame>
#include <QTimer>
#include <QScreen>
#include <QHash>
#include <QSet>
#include <QWindow>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <system_error>

#include "common/debug.h"
#include "platform/sync.h"
#include "ui/controls/control_messages.h"
#include "ui/controls/external_dispatch.h"
#include "ui/controls/web/web_engine_module.h"

QT_BEGIN_NAMESPACE
Q_GUI_EXPORT QOpenGLContext* qt_gl_global_share_context();
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);
QT_END_NAMESPACE

namespace {
QPointer<CExternalDispatch> g_external;

// The engine draws through an OpenGL context shared with the windows, which it would make as the
// application starts, loading the whole GL stack for windows that may never show a page. The program
// puts an empty context in its place at start (the engine then makes none); the context is made when
// the engine first starts.
QOpenGLContext* g_deferredContext = nullptr;

void DropDeferredContext() {
  if (qt_gl_global_share_context() == g_deferredContext) qt_gl_set_global_share_context(nullptr);
  delete g_deferredContext;
  g_deferredContext = nullptr;
}

void ShareOpenGLContexts() {
  QOpenGLContext* shared = qt_gl_global_share_context();
  if (!shared) {
    g_deferredContext = shared = new QOpenGLContext;
    qAddPostRoutine(DropDeferredContext);
    qt_gl_set_global_share_context(shared);
  }
  // A context that cannot be made leaves the engine drawing without the GPU, as it does without one.
  if (!shared->isValid()) {
    shared->setScreen(QGuiApplication::primaryScreen());  // made before the application: no screen yet
    shared->setFormat(QSurfaceFormat::defaultFormat());
    shared->create();
  }
  // Set only now, on purpose: set before the application it would load the graphics stack at every start.
  // Qt warns about the late setting; that one warning is not passed on.
  if (QCoreApplication::testAttribute(Qt::AA_ShareOpenGLContexts)) return;
  static QtMessageHandler previous = nullptr;
  previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (!text.contains(QLatin1String("AA_ShareOpenGLContexts")) && previous) previous(type, context, text);
  });
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  qInstallMessageHandler(previous);
}

// The hosting window decides about the context menu; an answer of 0 means no browser menu.
void TakeContextMenu(QWidget* view, QWidget* host, std::function<QMenu*(const QPoint&)> standardMenu) {
  view->setContextMenuPolicy(Qt::CustomContextMenu);
  QObject::connect(view, &QWidget::customContextMenuRequested, host, [view, host, standardMenu](const QPoint& at) {
    ContextMenuQuery q;
    q.screenPoint = view->mapToGlobal(at);
    if (!SendCustomControlSiteMsg(host, kSiteContextMenu, &q) || q.result != 0) {
      QMenu* menu = standardMenu(at);  // no window took it: the browser's own
      menu->setAttribute(Qt::WA_DeleteOnClose);
      menu->popup(q.screenPoint);
    }
  });
}

// The engine's module: the file tests name (empty: the usual places), and the outcome of one attempt.
QString g_modulePath;
bool g_moduleTried = false;
const WebEngineModule* g_module = nullptr;

// A page drawn without the engine is small: anything larger goes to the engine, which streams it.
constexpr qint64 kMaxPlainPage = 64 * 1024;

// The body's margins as the engine lays a page out: 8 pixels a side unless the page sets them, by the
// body's margin attributes, then a style sheet's rule for body, then the body's own style (pixels only).
// The rich-text view itself puts a side's margin from the body's style on every block of the body, left
// and right only: those sides are flagged in fromStyle (left, right).
QMargins BodyMargins(const QString& html, bool fromStyle[2] = nullptr) {
  int m[4] = {8, 8, 8, 8};  // top, right, bottom, left
  bool styled[4] = {};
  auto pixels = [](const QString& text, int* out) {
    static const QRegularExpression number(QStringLiteral(R"(^(-?\d+(?:\.\d+)?)(px)?$)"), QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch n = number.match(text.trimmed());
    if (n.hasMatch()) *out = std::max(0, qRound(n.captured(1).toDouble()));
    return n.hasMatch();
  };
  auto declarations = [&](const QString& css) {
    static const char* const sides[] = {"margin-top", "margin-right", "margin-bottom", "margin-left"};
    for (const QString& declaration : css.split(u';')) {
      const qsizetype colon = declaration.indexOf(u':');
      if (colon < 0) continue;
      const QString name = declaration.left(colon).trimmed().toLower();
      QString value = declaration.mid(colon + 1);
      value.remove(QStringLiteral("!important"), Qt::CaseInsensitive);
      if (name == QLatin1String("margin")) {
        const QStringList parts = value.simplified().split(u' ');
        int v[4] = {};
        bool ok = !parts.isEmpty() && parts.size() <= 4;
        for (qsizetype i = 0; ok && i < parts.size(); ++i) ok = pixels(parts[i], &v[i]);
        if (!ok) continue;
        const qsizetype n = parts.size();
        m[0] = v[0];
        m[1] = n > 1 ? v[1] : v[0];
        m[2] = n > 2 ? v[2] : v[0];
        m[3] = n > 3 ? v[3] : m[1];
        std::fill(std::begin(styled), std::end(styled), true);
      } else {
        for (int i = 0; i < 4; ++i)
          if (name == QLatin1String(sides[i]) && pixels(value, &m[i])) styled[i] = true;
      }
    }
  };
  static const QRegularExpression bodyTag(QStringLiteral(R"(<body\b([^>]*)>)"), QRegularExpression::CaseInsensitiveOption);
  const QString attributes = bodyTag.match(html).captured(1);
  auto attribute = [&](const char* name, std::initializer_list<int> sides) {
    const QRegularExpression re(QStringLiteral(R"(\b%1\s*=\s*["']?\s*(\d+))").arg(QLatin1String(name)),
                                QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch a = re.match(attributes);
    if (a.hasMatch())
      for (int side : sides) m[side] = a.captured(1).toInt();
  };
  // As the engine reads them: each attribute sets both sides of its direction.
  attribute("marginwidth", {1, 3});
  attribute("marginheight", {0, 2});
  attribute("topmargin", {0, 2});
  attribute("leftmargin", {1, 3});
  static const QRegularExpression styleBlock(QStringLiteral(R"(<style\b[^>]*>(.*?)</style>)"),
                                             QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
  static const QRegularExpression rule(QStringLiteral(R"(([^{}]+)\{([^{}]*)\})"));
  static const QRegularExpression comment(QStringLiteral(R"(/\*.*?\*/)"), QRegularExpression::DotMatchesEverythingOption);
  for (auto block = styleBlock.globalMatch(html); block.hasNext();) {
    const QString sheet = block.next().captured(1).remove(comment);
    for (auto r = rule.globalMatch(sheet); r.hasNext();) {
      const QRegularExpressionMatch one = r.next();
      for (const QString& selector : one.captured(1).split(u','))
        if (selector.trimmed().compare(QLatin1String("body"), Qt::CaseInsensitive) == 0) declarations(one.captured(2));
    }
  }
  static const QRegularExpression styleAttribute(QStringLiteral(R"re(\bstyle\s*=\s*(?:"([^"]*)"|'([^']*)'))re"),
                                                 QRegularExpression::CaseInsensitiveOption);
  const QRegularExpressionMatch style = styleAttribute.match(attributes);
  if (style.hasMatch()) declarations(style.captured(1) + style.captured(2));
  if (fromStyle) {
    fromStyle[0] = styled[3];
    fromStyle[1] = styled[1];
  }
  return QMargins(m[3], m[0], m[1], m[2]);
}

// Whether the rich-text view draws the page as the engine does, measured against the engine's own
// picture: text in one paragraph (the view runs text after a block into that block, and lays out block
// margins, padding, borders, lists, tables, headings, pictures, line heights and positioning otherwise or
// not at all), coloured, in a family that is there at a pixel or point size, with links and line breaks,
// and the body's margins, background and alignment. Every tag, attribute and style declaration must be
// one of these.
bool DrawnAlike(QString html) {
  static const QSet<QString> tags = {"html", "head", "title", "meta", "base", "style", "body", "b", "strong",
                                     "i", "em", "u", "br", "span", "font", "a"};
  static const QSet<QString> attributes = {"style", "class", "id", "title", "href", "name", "charset",
                                           "content", "type", "color", "face", "bgcolor", "marginwidth",
                                           "marginheight", "leftmargin", "topmargin"};
  static const QSet<QString> properties = {"color", "background-color", "background", "font-family", "font-size",
                                           "font-weight", "font-style", "text-decoration", "text-align",
                                           "letter-spacing", "text-indent", "margin", "margin-top", "margin-right",
                                           "margin-bottom", "margin-left", "padding"};
  // Colours both views read alike: #rgb, #rrggbb, rgb() of three whole numbers and the named colours they
  // share. The view takes eight hex digits as alpha first (the engine last), and knows no system colours,
  // currentcolor or the later forms of rgb().
  auto colour = [](const QString& value) {
    static const QRegularExpression hex(QStringLiteral("^#([0-9a-f]{3}|[0-9a-f]{6})$"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression rgb(QStringLiteral(R"(^rgb\(\s*(\d{1,3})\s*,\s*(\d{1,3})\s*,\s*(\d{1,3})\s*\)$)"),
                                        QRegularExpression::CaseInsensitiveOption);
    static const QStringList named = [] {
      QStringList names = QColor::colorNames();
      names.removeAll(QStringLiteral("transparent"));
      return names;
    }();
    const QString v = value.trimmed();
    if (hex.match(v).hasMatch()) return true;
    if (const QRegularExpressionMatch m = rgb.match(v); m.hasMatch())
      return m.captured(1).toInt() <= 255 && m.captured(2).toInt() <= 255 && m.captured(3).toInt() <= 255;
    return named.contains(v.toLower());
  };
  // The values measured alike, for the properties that take others.
  auto only = [](const char* pattern) {
    return QRegularExpression(QLatin1String(pattern), QRegularExpression::CaseInsensitiveOption);
  };
  static const QHash<QString, QRegularExpression> values = {
      {"font-size", only(R"(^\d+(\.\d+)?(px|pt)$)")},
      {"font-weight", only("^(normal|bold|[1-9]00)$")},
      {"font-style", only("^(normal|italic)$")},
      {"text-decoration", only("^(none|underline)$")},
      {"text-align", only("^(left|right|center)$")},
      {"letter-spacing", only(R"(^(normal|0|\d+(\.\d+)?px)$)")},
      {"text-indent", only(R"(^(0|\d+(\.\d+)?px)$)")},
  };
  static const QRegularExpression lengths(QStringLiteral(R"(^(\d+(\.\d+)?(px)?\s*){1,4}$)"), QRegularExpression::CaseInsensitiveOption);
  static const QRegularExpression zeros(QStringLiteral(R"(^(0(\.0+)?(px)?\s*){1,4}$)"), QRegularExpression::CaseInsensitiveOption);
  // A family list is drawn alike when it comes to a family that is there or to the generic serif or
  // sans-serif before any other generic (the engine's monospace is of another size, its cursive and
  // fantasy other families); a family that is not there is passed over, and a list that ends so takes
  // the two views' different fall-backs.
  auto families = [](const QString& list) {
    for (QString family : list.split(u',')) {
      family = family.trimmed();
      if (family.size() >= 2 && (family.front() == u'"' || family.front() == u'\'') && family.back() == family.front())
        family = family.mid(1, family.size() - 2).trimmed();
      else if (!family.isEmpty() && !family.contains(u' ')) {
        const QString generic = family.toLower();
        if (generic == QLatin1String("serif") || generic == QLatin1String("sans-serif")) return true;
        if (!QFontDatabase::hasFamily(family)) return false;  // another generic, or a family not there
      }
      if (QFontDatabase::hasFamily(family)) return true;
    }
    return false;
  };
  // Declarations of an element's style or of a rule; margins other than none only on the body.
  auto declarations = [&](const QString& css, bool body) {
    for (const QString& declaration : css.split(u';')) {
      if (declaration.trimmed().isEmpty()) continue;
      const qsizetype colon = declaration.indexOf(u':');
      if (colon < 0) return false;
      const QString name = declaration.left(colon).trimmed().toLower();
      QString value = declaration.mid(colon + 1);
      value.remove(QStringLiteral("!important"), Qt::CaseInsensitive);
      value = value.trimmed();
      if (!properties.contains(name)) return false;
      if (name.startsWith(QLatin1String("margin")) || name == QLatin1String("padding")) {
        if (!zeros.match(value).hasMatch() && !(body && name != QLatin1String("padding") && lengths.match(value).hasMatch()))
          return false;
      } else if ((name == QLatin1String("color") || name.startsWith(QLatin1String("background"))) && !colour(value)) {
        return false;  // a picture, a gradient or a colour the view reads otherwise
      } else if (name == QLatin1String("font-family") && !families(value)) {
        return false;
      } else if (const auto only = values.constFind(name); only != values.cend() && !only->match(value).hasMatch()) {
        return false;
      }
    }
    return true;
  };
  static const QRegularExpression comment(QStringLiteral("<!--.*?-->|/\\*.*?\\*/"), QRegularExpression::DotMatchesEverythingOption);
  html.remove(comment);
  // Style sheets: rules of plain selectors (elements, classes, ids, descendants) and nothing else.
  static const QRegularExpression styleBlock(QStringLiteral(R"(<style\b[^>]*>(.*?)</style\s*>)"),
                                             QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
  static const QRegularExpression rule(QStringLiteral(R"(\s*([^{}]+)\{([^{}]*)\}\s*)"));
  static const QRegularExpression selector(QStringLiteral(R"(^[a-z0-9_\-.#\s]+$)"), QRegularExpression::CaseInsensitiveOption);
  for (auto block = styleBlock.globalMatch(html); block.hasNext();) {
    QString sheet = block.next().captured(1);
    qsizetype at = 0;
    for (auto r = rule.globalMatch(sheet); r.hasNext();) {
      const QRegularExpressionMatch one = r.next();
      if (one.capturedStart() != at) return false;  // something that is no rule
      at = one.capturedEnd();
      bool body = true;
      for (const QString& s : one.captured(1).split(u',')) {
        if (!selector.match(s.trimmed()).hasMatch()) return false;
        body = body && s.trimmed().compare(QLatin1String("body"), Qt::CaseInsensitive) == 0;
      }
      if (!declarations(one.captured(2), body)) return false;
    }
    if (!sheet.mid(at).trimmed().isEmpty()) return false;
  }
  html.replace(styleBlock, QStringLiteral("<style></style>"));
  // Every markup: a tag of the list with attributes of the list, or the document type.
  static const QRegularExpression markup(QStringLiteral(R"(<([^<>]*)>?)"));
  static const QRegularExpression tag(QStringLiteral(R"(^\s*/?\s*([a-z][a-z0-9]*)((?:[\s/][^<>]*)?)$)"), QRegularExpression::CaseInsensitiveOption);
  static const QRegularExpression attribute(QStringLiteral(R"re(([^\s=/"']+)(?:\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s"'>]+)))?)re"));
  for (auto m = markup.globalMatch(html); m.hasNext();) {
    const QRegularExpressionMatch one = m.next();
    const QString inside = one.captured(1);
    if (inside.startsWith(QLatin1String("!doctype"), Qt::CaseInsensitive)) continue;
    const QRegularExpressionMatch t = tag.match(inside);
    if (!t.hasMatch()) {
      if (inside.isEmpty() || inside.front().isSpace()) continue;  // a "<" in the text
      return false;
    }
    const QString name = t.captured(1).toLower();
    if (!tags.contains(name)) return false;
    QString rest = t.captured(2);
    if (rest.endsWith(u'/')) rest.chop(1);
    for (auto a = attribute.globalMatch(rest); a.hasNext();) {
      const QRegularExpressionMatch each = a.next();
      const QString attr = each.captured(1).toLower();
      if (!attributes.contains(attr)) return false;
      const QString value = each.captured(2) + each.captured(3) + each.captured(4);
      if (attr == QLatin1String("style") && !declarations(value, name == QLatin1String("body"))) return false;
      if (attr == QLatin1String("face") && !families(value)) return false;
      if ((attr == QLatin1String("color") || attr == QLatin1String("bgcolor")) && !colour(value)) return false;
    }
  }
  return true;
}
// The view of a page drawn without the engine, with the browser's pointer: a hand over a link, the text
// pointer over text, the arrow elsewhere.
class PlainPageView : public QTextBrowser {
 public:
  using QTextBrowser::QTextBrowser;

 protected:
  void mouseMoveEvent(QMouseEvent* e) override {
    QTextBrowser::mouseMoveEvent(e);  // its own link pointer first, then the browser's for the place
    const QPoint at = e->position().toPoint();
    Qt::CursorShape shape = Qt::ArrowCursor;
    if (!anchorAt(at).isEmpty()) {
      shape = Qt::PointingHandCursor;
    } else {
      const QPointF inDocument = at + QPointF(horizontalScrollBar()->value(), verticalScrollBar()->value());
      if (document()->documentLayout()->hitTest(inDocument, Qt::ExactHit) >= 0) shape = Qt::IBeamCursor;
    }
    if (viewport()->cursor().shape() != shape) viewport()->setCursor(shape);
  }
};
}  // namespace


bool IsNoPage(const QUrl& url) {
  if (!url.isLocalFile()) return false;
  std::error_code ec;
  const auto status = std::filesystem::status(std::filesystem::path(url.toLocalFile().toStdString()), ec);
  return std::filesystem::exists(status) && !std::filesystem::is_directory(status) && !std::filesystem::is_regular_file(status);
}

PageNeeds ClassifyPage(const QUrl& url, QString* html) {
  if (html) html->clear();
  if (url == QUrl(QStringLiteral("about:blank"))) return PageNeeds::Plain;
  if (!url.isLocalFile()) return PageNeeds::Engine;
  const QString path = url.toLocalFile();
  // A missing file, a folder or a file that cannot be read is the engine's to show (its error page, a
  // folder's listing). Only a regular file is read here; a FIFO or a device in the page's place would
  // hold whoever opens it waiting for a writer, so it is no page at all.
  if (IsNoPage(url)) return PageNeeds::Unreadable;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(std::filesystem::path(path.toStdString()), ec)) return PageNeeds::Engine;
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return PageNeeds::Engine;
  if (f.size() > kMaxPlainPage) return PageNeeds::Engine;
  const QByteArray bytes = f.read(kMaxPlainPage + 1);
  if (bytes.size() > kMaxPlainPage) return PageNeeds::Engine;
  QStringDecoder decoder = QStringDecoder::decoderForHtml(bytes);
  const QString text = decoder.isValid() ? QString(decoder(bytes)) : QString::fromUtf8(bytes);
  // Script, frames, plug-ins, forms, a refresh, style sheets of their own and anything fetched from the
  // network are the engine's.
  static const QRegularExpression engine(
      QStringLiteral(R"(<\s*(script|iframe|frame|frameset|object|embed|applet|form|link)\b)"
                     R"(|<[^<>]*\son[a-z]+\s*=|(java|vb)script\s*:|http-equiv|@import)"
                     R"(|(src|background|data)\s*=\s*["']?\s*(https?:|ftp:|//))"
                     R"(|url\(\s*["']?\s*(https?:|ftp:|//))"),
      QRegularExpression::CaseInsensitiveOption);
  if (engine.match(text).hasMatch()) return PageNeeds::Engine;
  // So is a page the rich-text view would draw otherwise than the engine.
  if (!DrawnAlike(text)) return PageNeeds::Engine;
  if (html) *html = text;
  return PageNeeds::Plain;
}

UINT CustomControlSiteMsg() {
  static const UINT id = static_cast<UINT>(QEvent::registerEventType()) | 0xC000;
  return id;
}

bool SendCustomControlSiteMsg(QWidget* window, WPARAM wParam, void* record) {
  for (QWidget* w = window; w; w = w->parentWidget()) {
    WindowMessageEvent ev(CustomControlSiteMsg(), wParam, reinterpret_cast<LPARAM>(record));
    QCoreApplication::sendEvent(w, &ev);
    if (ev.result != 0) return true;
  }
  return false;
}

LRESULT AnswerSiteRequest(WPARAM wParam, LPARAM lParam, std::unique_ptr<CWebControlSite>* site) {
  if (wParam == kSiteCreate) {
    auto* query = reinterpret_cast<CtrlSiteQuery*>(lParam);
    if (!query || !query->container) return 0;
    if (!*site) *site = std::make_unique<CWebControlSite>();
    query->site = site->get();
    return 1;
  }
  if (wParam == kSiteContextMenu && lParam) {
    reinterpret_cast<ContextMenuQuery*>(lParam)->result = 0;
    return 1;
  }
  return 0;
}

void DeferEngineGraphics() {
  if (qt_gl_global_share_context()) return;
  g_deferredContext = new QOpenGLContext;
  qAddPostRoutine(DropDeferredContext);
  qt_gl_set_global_share_context(g_deferredContext);
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts, false);
}

void SetExternalDispatch(CExternalDispatch* external) { g_external = external; }
CExternalDispatch* ExternalDispatch() { return g_external; }

void SetWebEngineModulePath(const QString& path) {
  g_modulePath = path;
  g_moduleTried = false;
  g_module = nullptr;
}

const WebEngineModule* WebEngine() {
  if (g_moduleTried) return g_module;
  g_moduleTried = true;
  QString path = g_modulePath;
  if (path.isEmpty()) {
    const QString built = QStringLiteral(TESSALY_WEB_ENGINE_MODULE);
    const QString name = QFileInfo(built).fileName();
    const QString beside = QCoreApplication::applicationDirPath() + QLatin1Char('/') + name;
    path = QFileInfo::exists(built) ? built : QFileInfo::exists(beside) ? beside : name;
  }
  const QByteArray file = QFile::encodeName(path);
  dlerror();
  // Kept loaded for the life of the process, as the engine's threads and objects outlive any one page.
  void* handle = dlopen(file.constData(), RTLD_NOW | RTLD_LOCAL);
  QByteArray error;
  if (!handle) {
    error = dlerror();
  } else if (auto* entry = reinterpret_cast<const WebEngineModule* (*)()>(dlsym(handle, TESSALY_WEB_ENGINE_ENTRY))) {
    const WebEngineModule* module = entry();
    if (module && module->version == kWebEngineModuleVersion)
      g_module = module;
    else
      error = "the module is of another version";
  } else {
    error = dlerror();
  }
  if (!g_module)
    DebugTrace(MOD_SYSTEM, DBG_NONE, "Browser engine module %s cannot be used, pages that need the engine fail: %s",
               file.constData(), error.constData());
  return g_module;
}

void CWebControlSite::Attach(const WebEngineModule* engine, QWidget* view, QWidget* host) {
  engine->attachSite(view, ExternalDispatch());
  TakeContextMenu(view, host, [engine, view](const QPoint&) { return engine->contextMenu(view); });
}

void CWebControlSite::Attach(QTextBrowser* view, QWidget* host) {
  view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  TakeContextMenu(view, host, [view](const QPoint& at) { return view->createStandardContextMenu(at); });
}
// ---------------------------------------------------------------------------

CWebBrowserHost::CWebBrowserHost(QWidget* parent) : QFrame(parent) {}

CWebBrowserHost::~CWebBrowserHost() = default;

void CWebBrowserHost::askSite() {
  if (siteAsked_) return;
  siteAsked_ = true;
  CtrlSiteQuery query;
  query.container = this;
  if (SendCustomControlSiteMsg(this, kSiteCreate, &query)) site_ = query.site;
  // The ordinary site: the browser draws its 3-D border, sunken, inside its own rectangle.
  setFrameStyle(site_ ? QFrame::NoFrame : QFrame::WinPanel | QFrame::Sunken);
}

void CWebBrowserHost::create() {
  if (view_) return;
  askSite();
  const WebEngineModule* engine = WebEngine();
  if (!engine) {
    reportEngineMissing();
    return;
  }
  engineMissing_ = false;
  engine->prepare();
  ShareOpenGLContexts();
  engine_ = engine;
  view_ = engine->createView(
      this, [](QWidget* host, const QUrl& url, bool ok) { static_cast<CWebBrowserHost*>(host)->LoadReported(url, ok); },
      [](QWidget* host, const QUrl& url, bool byUser) { static_cast<CWebBrowserHost*>(host)->NewWindowRequested(url, byUser); });
  // The user's clicks and keys in the page are seen on their way to it, wherever the engine puts its input.
  qApp->installEventFilter(this);
  if (site_) site_->Attach(engine, view_, this);
  view_->setGeometry(contentsRect());
  view_->show();
  if (plain_) plain_->hide();
  emit viewCreated();
  if (pending_.isValid()) engine->load(view_, pending_);
}

void CWebBrowserHost::reportEngineMissing() {
  // Without the engine the page is a failed load, reported from the event loop as the engine would;
  // the host goes on drawing plain pages.
  engineMissing_ = true;
  if (pending_.isValid()) reportLoadLater(pending_, false);
}

void CWebBrowserHost::reportLoadLater(const QUrl& url, bool ok) {
  // From the event loop, as the browser reports its loads; a newer page makes the report stale.
  const qsizetype serial = navigations_.size();
  QTimer::singleShot(0, this, [this, serial, url, ok] {
    if (navigations_.size() == serial) LoadReported(url, ok);
  });
}

QString CWebBrowserHost::Title() const { return view_ ? engine_->title(view_) : QString(); }

bool CWebBrowserHost::showPlain(const QUrl& url) {
  QString html;
  const PageNeeds needs = ClassifyPage(url, &html);
  if (needs == PageNeeds::Engine) return false;
  askSite();
  if (!plain_) {
    plain_ = new PlainPageView(this);
    plain_->setFrameShape(QFrame::NoFrame);
    plain_->setOpenLinks(false);
    plain_->document()->setDocumentMargin(0);
    // What the engine draws a page with where the page names nothing: its standard family (the serif one)
    // at 16 pixels, black text and its link blue.
    QFont standard;
    standard.setStyleHint(QFont::Serif);
    QFont font(standard.defaultFamily());
    font.setPixelSize(16);
    plain_->setFont(font);
    QPalette colours = plain_->palette();
    colours.setColor(QPalette::Text, Qt::black);
    colours.setColor(QPalette::Link, QColor(0x00, 0x00, 0xee));
    plain_->setPalette(colours);
    plain_->document()->setDefaultStyleSheet(QStringLiteral("a { color: #0000ee }"));
    // A link goes where a link in the browser goes: this page shows its target, a place in the page
    // itself is scrolled to.
    connect(plain_, &QTextBrowser::anchorClicked, this, [this](const QUrl& link) {
      const QUrl target = plainBase_.resolved(link);
      if (target.hasFragment() && target.adjusted(QUrl::RemoveFragment) == plainShown_.adjusted(QUrl::RemoveFragment)) {
        plain_->scrollToAnchor(target.fragment());
        return;
      }
      Navigate(target);
    });
    if (site_) site_->Attach(plain_, this);
    plain_->setGeometry(contentsRect());
  }
  // The engine of an earlier page is let go; the window's own engine start is no longer wanted.
  engineWanted_ = false;
  if (view_) {
    view_->hide();
    view_->deleteLater();
    view_ = nullptr;
  }
  // The page's own base address, when it names one, resolves its links and pictures.
  static const QRegularExpression baseTag(QStringLiteral(R"re(<base\b[^>]*\bhref\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s>]+)))re"),
                                          QRegularExpression::CaseInsensitiveOption);
  const QRegularExpressionMatch base = baseTag.match(html);
  plainShown_ = url;
  plainBase_ = base.hasMatch() ? url.resolved(QUrl(base.captured(1) + base.captured(2) + base.captured(3))) : url;
  plain_->document()->setBaseUrl(plainBase_);
  if (plainBase_.isLocalFile()) plain_->setSearchPaths({QFileInfo(plainBase_.toLocalFile()).absolutePath()});
  plain_->setHtml(html);
  bool onBlocks[2] = {};  // left, right: put on the body's blocks by the view itself
  const QMargins margins = BodyMargins(html, onBlocks);
  QTextFrameFormat root = plain_->document()->rootFrame()->frameFormat();
  root.setTopMargin(margins.top());
  root.setRightMargin(onBlocks[1] ? 0 : margins.right());
  root.setBottomMargin(margins.bottom());
  root.setLeftMargin(onBlocks[0] ? 0 : margins.left());
  plain_->document()->rootFrame()->setFrameFormat(root);
  // The page's own background fills the strip, as in the browser (white when it names none).
  const QBrush back = plain_->document()->rootFrame()->frameFormat().background();
  QPalette pal = plain_->palette();
  pal.setColor(QPalette::Base, back.style() == Qt::NoBrush ? QColor(Qt::white) : back.color());
  plain_->setPalette(pal);
  plain_->show();
  if (url.hasFragment()) {
    const QString anchor = url.fragment();
    QTimer::singleShot(0, plain_, [view = plain_, anchor] { view->scrollToAnchor(anchor); });  // once laid out
  }
  reportLoadLater(url, needs == PageNeeds::Plain);
  return true;
}

void CWebBrowserHost::LoadReported(const QUrl& url, bool ok) {
  loaded_ = url;
  refusalLogged_ = false;
  emit downloadComplete(ok);
}

void CWebBrowserHost::NewWindowRequested(const QUrl& url, bool byUser) {
  // The program's last window, for every page: a page that asks again and again opens one.
  static uint64_t lastOpened = 0;
  static bool opened = false;
  const uint64_t now = plat::NowMs();
  const char* refused = nullptr;
  // Only a web address: a page from the network must not start other programs on this machine.
  if (!url.isValid() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")))
    refused = "not a web address";
  else if (!byUser)
    refused = "the user did not ask for it";
  else if (!userActed_)
    refused = "one window for each click or key";
  else if (opened && now - lastOpened < kNewWindowGuardMs)
    refused = "another was opened just before";
  if (refused) {
    if (!refusalLogged_)
      DebugTrace(MOD_SYSTEM, 1, "Page %s: a new window for %s is not opened: %s", loaded_.toString().toUtf8().constData(),
                 url.toString().left(512).toUtf8().constData(), refused);
    refusalLogged_ = true;
    return;
  }
  userActed_ = false;
  opened = true;
  lastOpened = now;
  // As the hosted browser opens a window of its own: within the page's strip it would go nowhere.
  QDesktopServices::openUrl(url);
}

void CWebBrowserHost::startEngineWhenDrawn() {
  // The engine starts after the window has been drawn, so that it never holds back the window.
  QWindow* top = window()->windowHandle();
  if (!top || top->isExposed()) {
    create();
    return;
  }
  if (!waitingForWindow_) {
    waitingForWindow_ = true;
    top->installEventFilter(this);
  }
}

bool CWebBrowserHost::eventFilter(QObject* watched, QEvent* e) {
  if ((e->type() == QEvent::MouseButtonPress || e->type() == QEvent::KeyPress) && view_ && watched->isWidgetType() &&
      (watched == view_ || view_->isAncestorOf(static_cast<QWidget*>(watched))))
    userActed_ = true;
  if (waitingForWindow_ && e->type() == QEvent::Expose && watched->isWindowType() && watched == window()->windowHandle() &&
      static_cast<QWindow*>(watched)->isExposed()) {
    waitingForWindow_ = false;
    watched->removeEventFilter(this);
    QTimer::singleShot(0, this, [this] {
      if ((engineWanted_ || afterDrawn_) && isVisible()) create();
    });
  }
  return QFrame::eventFilter(watched, e);
}

void CWebBrowserHost::Navigate(const QUrl& url) {
  navigations_.append(url);
  pending_ = url;
  if (!plainLocal_ && IsNoPage(url)) {
    reportLoadLater(url, false);  // not handed to the engine, which would wait on it
    return;
  }
  if (plainLocal_) {
    if (showPlain(url)) return;
    engineWanted_ = true;
    if (!view_) {
      if (isVisible()) startEngineWhenDrawn();
      return;
    }
    if (plain_) plain_->hide();
    view_->show();
  }
  if (view_)
    engine_->load(view_, url);
  else if (engineMissing_ && isVisible())
    create();
}

void CWebBrowserHost::showEvent(QShowEvent* e) {
  QFrame::showEvent(e);
  if (!plainLocal_ && !afterDrawn_)
    create();
  else if ((engineWanted_ || afterDrawn_) && !view_)
    startEngineWhenDrawn();
}

void CWebBrowserHost::resizeEvent(QResizeEvent* e) {
  QFrame::resizeEvent(e);
  if (view_) view_->setGeometry(contentsRect());
  if (plain_) plain_->setGeometry(contentsRect());
}

// ---------------------------------------------------------------------------

QPoint CentredPlace(const QSize& frame, const QRect& around, const QRect& area) {
  int x = around.left() + around.width() / 2 - frame.width() / 2;
  int y = around.top() + around.height() / 2 - frame.height() / 2;
  if (x + frame.width() > area.left() + area.width()) x = area.left() + area.width() - frame.width();
  if (x < area.left()) x = area.left();
  if (y + frame.height() > area.top() + area.height()) y = area.top() + area.height() - frame.height();
  if (y < area.top()) y = area.top();
  return {x, y};
}

CWebPageDlg::CWebPageDlg(QWidget* parent) : QDialog(parent), browser_(new CWebBrowserHost(this)) { init(); }

CWebPageDlg::CWebPageDlg(const QString& title, const QUrl& url, QWidget* parent)
    : QDialog(parent), firstDownload_(true), title_(title), url_(url), browser_(new CWebBrowserHost(this)) {
  init();
}

void CWebPageDlg::init() {
  // An empty title shows empty: the window system would put the program's name in its place.
  setWindowTitle(title_.isEmpty() ? QString(QChar(0x200B)) : title_);
  // about:blank needs no engine; a page that does starts it once the dialog has been drawn.
  browser_->SetPlainLocalPages(true);
  // The page takes no dropped files or links: a drop would navigate away from it.
  connect(browser_, &CWebBrowserHost::viewCreated, this, [this] { browser_->View()->setAcceptDrops(false); });
  resize(1024, 740);  // centred over its parent when first shown; the frame is taken off once known
  connect(browser_, &CWebBrowserHost::downloadComplete, this, [this] {
    if (!firstDownload_) return;
    firstDownload_ = false;
    timer_.start(60, this);
  });
  browser_->Navigate(QUrl(QStringLiteral("about:blank")));
}

bool CWebPageDlg::event(QEvent* e) {
  if (e->type() == WindowMessageEvent::eventType()) {
    auto* m = static_cast<WindowMessageEvent*>(e);
    if (m->message == CustomControlSiteMsg()) {
      m->result = AnswerSiteRequest(m->wParam, m->lParam, &site_);
      return true;
    }
  }
  return QDialog::event(e);
}

void CWebPageDlg::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  if (placed_) return;
  placed_ = true;
  // 1024 x 740 is the whole window, frame included: the frame's size is the window manager's, known once
  // the window is on the screen.
  QTimer::singleShot(0, this, [this] {
    if (size() != QSize(1024, 740)) return;  // already sized by its owner
    const QMargins m = windowHandle() ? windowHandle()->frameMargins() : QMargins();
    // Over the owner while it is on the screen, else over the work area of the dialog's screen.
    QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr;
    const bool over = owner && owner->isVisible() && !owner->isMinimized();
    QScreen* on = over && owner->screen() ? owner->screen() : screen();
    if (!on) return;
    const QRect area = on->availableGeometry();
    const QSize frame(1024, 740);
    const QPoint corner = CentredPlace(frame, over ? owner->frameGeometry() : area, area);
    setGeometry(QRect(corner + QPoint(m.left(), m.top()), frame.shrunkBy(m)));
  });
}

void CWebPageDlg::timerEvent(QTimerEvent* e) {
  if (e->timerId() != timer_.timerId()) return QDialog::timerEvent(e);
  timer_.stop();
  browser_->Navigate(url_);
}

void CWebPageDlg::resizeEvent(QResizeEvent* e) {
  QDialog::resizeEvent(e);
  const int b = 1;  // one border width
  browser_->setGeometry(b, b, width() - 2, height() - 2);
}
