// Tests of the web page host: the external object from page script, the site chain, lazy creation, local
// pages drawn without the engine, and the page dialog.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QScrollBar>
#include <QTextBrowser>
#include <QTextFrame>
#include <QWindow>
#include <QWebEnginePage>
#include <QWebEngineView>

#include "platform/sync.h"
#include "ui/controls/control_messages.h"
#include "ui/controls/tests/trace_lines.h"
#include "ui/controls/external_dispatch.h"
#include "ui/controls/web/web_host.h"

namespace {

// A window that answers the site request (or declines it).
class SiteWindow : public QWidget {
 public:
  explicit SiteWindow(bool answers, QWidget* parent = nullptr) : QWidget(parent), answers_(answers) {}
  CWebControlSite site;
  int asked = 0;

 protected:
  bool event(QEvent* e) override {
    if (e->type() == WindowMessageEvent::eventType()) {
      auto* m = static_cast<WindowMessageEvent*>(e);
      if (m->message == CustomControlSiteMsg()) {
        ++asked;
        if (answers_ && m->wParam == kSiteCreate) {
          reinterpret_cast<CtrlSiteQuery*>(m->lParam)->site = &site;
          m->result = 1;
        }
        return true;
      }
    }
    return QWidget::event(e);
  }

 private:
  bool answers_;
};

QUrl WritePage(const QTemporaryDir& dir, const QString& name, const QString& body) {
  const QString path = dir.filePath(name);
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(body.toUtf8());
  return QUrl::fromLocalFile(path);
}

// The engine's own view behind a host, for what only the engine can tell.
QWebEngineView* Engine(CWebBrowserHost* host) { return qobject_cast<QWebEngineView*>(host->View()); }

bool WaitFor(const std::function<bool()>& done, int ms = 30000) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > ms) return false;
    QTest::qWait(20);
  }
  return true;
}

// Takes the addresses handed to the desktop's browser.
class DesktopBrowser : public QObject {
  Q_OBJECT
 public:
  DesktopBrowser() {
    for (const char* scheme : {"http", "https", "file"}) QDesktopServices::setUrlHandler(scheme, this, "open");
  }
  ~DesktopBrowser() override {
    for (const char* scheme : {"http", "https", "file"}) QDesktopServices::unsetUrlHandler(scheme);
  }
  QList<QUrl> opened;
 public slots:
  void open(const QUrl& url) { opened.append(url); }
};

class WebHostTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static CExternalDispatch external;
    SetExternalDispatch(&external);
  }
  QTemporaryDir dir;
};

TEST(ExternalDispatchTest, NamesStartingLikeTheOneNameGetItsId) {
  EXPECT_EQ(CExternalDispatch::GetIDsOfNames(QStringLiteral("xxyyzz")), CExternalDispatch::kDispId);
  EXPECT_EQ(CExternalDispatch::GetIDsOfNames(QStringLiteral("xxyanything")), CExternalDispatch::kDispId);
  EXPECT_EQ(CExternalDispatch::GetIDsOfNames(QString::fromUtf16(u"\uFF58\uFF58\uFF59")), CExternalDispatch::kDispId);
  // Width is the only fold: a compatibility look-alike (small roman numeral ten) is another name.
  EXPECT_EQ(CExternalDispatch::GetIDsOfNames(QString::fromUtf16(u"\u2179\u2179y")), CExternalDispatch::kDispIdUnknown);
  EXPECT_EQ(CExternalDispatch::GetIDsOfNames(QStringLiteral("XXY")), CExternalDispatch::kDispIdUnknown);
  EXPECT_EQ(CExternalDispatch::GetIDsOfNames(QStringLiteral("xx")), CExternalDispatch::kDispIdUnknown);
  EXPECT_EQ(CExternalDispatch::GetIDsOfNames(QStringLiteral("title")), CExternalDispatch::kDispIdUnknown);
}

TEST_F(WebHostTest, PageScriptReadsTheExternalObject) {
  const QUrl page = WritePage(dir, "page.html",
                              "<html><body><script>"
                              // The page's first line of script finds the object.
                              "var first = window.external ? window.external.xxyyzz : 'none';"
                              "function check() {"
                              "  var e = window.external;"
                              "  if (!e || !e.xxyyzz) { setTimeout(check, 10); return; }"
                              "  var seen = [first, e.xxyyzz + '/' + e.xxyOther];"
                              // Only the one name is known: any other, the channel's own members among them, is
                              // refused when read as when written; a key that is no name reads undefined.
                              "  function read(name) {"
                              "    try { return typeof e[name]; } catch (x) {"
                              "      return x instanceof TypeError && x.message == \"Object doesn't support this property or method\""
                              "          ? 'refused' : String(x);"
                              "    }"
                              "  }"
                              "  seen.push(read('title'), read('deleteLater'), read('__id__'), 'xxyq' in e, 'title' in e,"
                              "            e['\\uFF58\\uFF58\\uFF59'], read('\\u2179\\u2179y'), read(Symbol.toPrimitive));"
                              "  try { e.title = 1; seen.push('kept'); } catch (x) { seen.push('refused'); }"
                              "  seen.push(read('title'));"
                              "  try { e.xxyyzz = 'Other'; seen.push('taken'); } catch (x) { seen.push('refused'); }"
                              "  seen.push(e.xxyyzz);"
                              "  document.title = seen.join('|');"
                              "}"
                              "check();"
                              "</script></body></html>");
  CWebPageDlg dlg(QStringLiteral("page"), page);
  dlg.show();
  const QString expected = "Wibble|Wibble/Wibble|refused|refused|refused|true|false|Wibble|refused|undefined|refused|refused|taken|Wibble";
  ASSERT_TRUE(WaitFor([&] { return dlg.Browser()->View() && Engine(dlg.Browser())->title() == expected; }))
      << (dlg.Browser()->View() ? Engine(dlg.Browser())->title().toStdString() : "no view");
  // about:blank first, then the page once; a later load changes nothing.
  ASSERT_EQ(dlg.Browser()->Navigations().size(), 2);
  EXPECT_EQ(dlg.Browser()->Navigations()[0], QUrl("about:blank"));
  EXPECT_EQ(dlg.Browser()->Navigations()[1], page);
  QSignalSpy loaded(dlg.Browser(), &CWebBrowserHost::downloadComplete);
  Engine(dlg.Browser())->reload();
  ASSERT_TRUE(loaded.wait(30000));
  EXPECT_EQ(dlg.Browser()->Navigations().size(), 2);
  // The page gets no browser context menu.
  EXPECT_EQ(dlg.Browser()->View()->contextMenuPolicy(), Qt::CustomContextMenu);
}

// The engine's answer to a script run in the page's main frame.
QVariant RunScript(QWebEngineView* view, const QString& script) {
  QVariant result;
  bool done = false;
  view->page()->runJavaScript(script, [&](const QVariant& v) {
    result = v;
    done = true;
  });
  EXPECT_TRUE(WaitFor([&] { return done; }));
  return result;
}

// A window's site takes away the document's own scroll bars only: a scrolling box, a text box and a frame
// keep theirs, the document still scrolls by keys, and the script of every frame reaches the external
// object. The ordinary site changes nothing of the page.
TEST_F(WebHostTest, TheSiteTakesOnlyTheDocumentsScrollBarsAndServesEveryFrame) {
  WritePage(dir, "frame.htm",
            "<html><body><div style=\"height:1000px\">frame</div><script>"
            "parent.postMessage([window.innerWidth - document.documentElement.clientWidth,"
            "                    String(window.external && window.external.xxyyzz)], '*');"
            "</script></body></html>");
  // In standards mode and in quirks mode, where the body's box stands for the document's.
  for (const char* doctype : {"<!DOCTYPE html>", ""}) {
    SCOPED_TRACE(*doctype ? "standards" : "quirks");
    const QUrl page = WritePage(dir, *doctype ? "page.htm" : "quirks.htm", QString(doctype) +
                                "<html><body>"
                                "<div id=\"box\" style=\"width:100px;height:50px;overflow:scroll\">box</div>"
                                "<textarea id=\"text\" rows=\"2\" cols=\"10\">1\n2\n3\n4\n5\n6\n7\n8</textarea>"
                                "<iframe src=\"frame.htm\" style=\"width:100px;height:60px\"></iframe>"
                                "<div style=\"height:3000px;width:3000px\"></div>"
                                "<script>var frame = null;"
                                "window.addEventListener('message', function (e) { frame = e.data; document.title = 'ready'; });"
                                "</script></body></html>");
    QVariantList figures[2];
    for (bool answers : {false, true}) {
      SCOPED_TRACE(answers ? "a site of the window" : "the ordinary site");
      SiteWindow window(answers);
      window.resize(400, 300);
      auto* host = new CWebBrowserHost(&window);
      host->setGeometry(0, 0, 400, 300);
      host->Navigate(page);
      window.show();
      ASSERT_TRUE(WaitFor([&] { return host->View() && Engine(host)->title() == "ready"; }));
      QVariantList& f = figures[answers];
      f = RunScript(Engine(host),
              "[window.innerWidth - visualViewport.width, window.innerHeight - visualViewport.height,"
              " box.offsetWidth - box.clientWidth, text.offsetWidth - text.clientWidth, frame[0], frame[1]]")
              .toList();
      ASSERT_EQ(f.size(), 6);
      // The document scrolls by keys, with or without its scroll bars.
      host->View()->setFocus();
      QTest::keyClick(host->View()->focusProxy(), Qt::Key_PageDown);
      EXPECT_TRUE(WaitFor([&] { return RunScript(Engine(host), "window.scrollY").toInt() > 0; }));
    }
    const QVariantList& plain = figures[0];
    const QVariantList& site = figures[1];
    EXPECT_GT(plain[0].toInt(), 0);
    EXPECT_GT(plain[1].toInt(), 0);
    EXPECT_EQ(plain[5].toString().toStdString(), "undefined");
    EXPECT_EQ(site[0].toInt(), 0);
    EXPECT_EQ(site[1].toInt(), 0);
    // Box, text box and frame: the same scroll bars as without the site.
    for (int i : {2, 3, 4}) {
      SCOPED_TRACE(i);
      EXPECT_GT(plain[i].toInt(), 10);
      EXPECT_EQ(site[i].toInt(), plain[i].toInt());
    }
    EXPECT_EQ(site[5].toString().toStdString(), "Wibble");
  }
}

TEST_F(WebHostTest, BrowserIsCreatedOnFirstShowWithTheOuterWindowsSite) {
  SiteWindow outer(true);
  auto* inner = new SiteWindow(false, &outer);
  auto* host = new CWebBrowserHost(inner);
  host->hide();
  outer.show();
  EXPECT_EQ(host->View(), nullptr);  // nothing until the page is shown
  host->show();
  ASSERT_NE(host->View(), nullptr);
  EXPECT_EQ(inner->asked, 1);
  EXPECT_EQ(host->Site(), &outer.site);
}

TEST_F(WebHostTest, AnEngineWantedAfterTheWindowIsDrawnStartsThenWithThePageAskedBefore) {
  SiteWindow outer(true);
  auto* host = new CWebBrowserHost(&outer);
  host->SetEngineAfterWindowDrawn(true);
  QTemporaryDir dir;
  const QString file = dir.filePath("page.htm");
  {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("<html><body>page</body></html>");
  }
  const QUrl page = QUrl::fromLocalFile(file);
  host->Navigate(page);
  outer.show();
  EXPECT_EQ(host->View(), nullptr) << "the first picture is not held back";
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&outer));
  ASSERT_TRUE(QTest::qWaitFor([&] { return host->View() != nullptr; }, 20000));
  EXPECT_TRUE(QTest::qWaitFor([&] { return Engine(host)->url() == page; }, 20000));
  EXPECT_EQ(host->Site(), &outer.site);
}

TEST_F(WebHostTest, ThePageDialogAnswersOnlyRequestsItCanServe) {
  CWebPageDlg dlg;
  // Made without a title it shows none, not the program's name the window system would put there.
  EXPECT_FALSE(dlg.windowTitle().isEmpty());
  EXPECT_TRUE(dlg.windowTitle().remove(QChar(0x200B)).isEmpty());
  CtrlSiteQuery noContainer;
  EXPECT_FALSE(SendCustomControlSiteMsg(&dlg, kSiteCreate, &noContainer));
  EXPECT_EQ(noContainer.site, nullptr);
  CtrlSiteQuery query;
  query.container = dlg.Browser();
  EXPECT_TRUE(SendCustomControlSiteMsg(&dlg, kSiteCreate, &query));
  EXPECT_NE(query.site, nullptr);
  ContextMenuQuery menu;
  EXPECT_TRUE(SendCustomControlSiteMsg(&dlg, kSiteContextMenu, &menu));
  EXPECT_EQ(menu.result, 0);
  EXPECT_FALSE(SendCustomControlSiteMsg(&dlg, 3, &menu));
}

TEST_F(WebHostTest, WithoutASiteThePageIsPlain) {
  SiteWindow lone(false);
  auto* host = new CWebBrowserHost(&lone);
  lone.show();
  ASSERT_NE(host->View(), nullptr);
  EXPECT_FALSE(host->HasCustomSite());
  EXPECT_TRUE(Engine(host)->page()->webChannel() == nullptr);
}

// The ordinary site keeps the browser's sunken 3-D border round the page, the view inside it; a window's
// own site has none, the view filling the host.
TEST_F(WebHostTest, OnlyTheOrdinarySiteDrawsTheSunkenBorder) {
  for (bool answers : {false, true}) {
    SCOPED_TRACE(answers ? "a site of the window" : "the ordinary site");
    SiteWindow window(answers);
    window.resize(200, 120);
    auto* host = new CWebBrowserHost(&window);
    host->setGeometry(0, 0, 200, 120);
    window.show();
    ASSERT_NE(host->View(), nullptr);
    const int border = answers ? 0 : 2;
    EXPECT_EQ(host->frameWidth(), border);
    EXPECT_EQ(host->View()->geometry(), QRect(border, border, 200 - 2 * border, 120 - 2 * border));
    host->resize(160, 100);
    EXPECT_EQ(host->View()->geometry(), QRect(border, border, 160 - 2 * border, 100 - 2 * border));
    if (!answers) {
      // Sunken: the shadow on the top and left, the light on the bottom and right.
      QPixmap shot(host->size());
      shot.fill(Qt::transparent);
      host->render(&shot, QPoint(), QRegion(), QWidget::DrawWindowBackground);
      const QImage img = shot.toImage();
      const QPalette& pal = host->palette();
      EXPECT_EQ(img.pixelColor(40, 0).rgb(), pal.color(QPalette::Dark).rgb()) << img.pixelColor(40, 0).name().toStdString();
      EXPECT_EQ(img.pixelColor(40, 99).rgb(), pal.color(QPalette::Light).rgb()) << img.pixelColor(40, 99).name().toStdString();
    }
  }
  // A plain local page sits inside the border as well.
  SiteWindow lone(false);
  lone.resize(200, 120);
  auto* host = new CWebBrowserHost(&lone);
  host->SetPlainLocalPages(true);
  host->setGeometry(0, 0, 200, 120);
  QTemporaryDir dir;
  host->Navigate(WritePage(dir, "plain.htm", "<html><body>plain</body></html>"));
  ASSERT_NE(host->PlainView(), nullptr);
  EXPECT_EQ(host->PlainView()->geometry(), QRect(2, 2, 196, 116));
}

TEST_F(WebHostTest, ResizeKeepsTheBrowserOneBorderInAndTwoPixelsSmaller) {
  CWebPageDlg dlg;
  dlg.resize(300, 200);
  dlg.show();
  EXPECT_EQ(dlg.Browser()->geometry(), QRect(1, 1, 298, 198));
  // about:blank is drawn without the engine; a page that needs it starts it once the dialog is drawn.
  EXPECT_EQ(dlg.Browser()->View(), nullptr);
  dlg.Browser()->Navigate(QUrl("http://127.0.0.1:9/status.htm"));
  ASSERT_TRUE(WaitFor([&] { return dlg.Browser()->View() != nullptr; }));
  EXPECT_TRUE(dlg.windowHandle()->isExposed());
  // The page dialog's browser is no drop target; a plain host's still is.
  EXPECT_FALSE(dlg.Browser()->View()->acceptDrops());
  SiteWindow lone(false);
  auto* host = new CWebBrowserHost(&lone);
  lone.show();
  ASSERT_NE(host->View(), nullptr);
  EXPECT_TRUE(host->View()->acceptDrops());
}

// The page dialog, 1024 x 740 with its frame, is centred over its owner or the screen and kept within the
// screen's work area.
TEST(CentredPlaceTest, CentresAndKeepsTheFrameInsideTheWorkArea) {
  const QRect area(0, 0, 1280, 1000);
  struct Case {
    const char* what;
    QSize frame;
    QRect around;
    QPoint corner;
  } cases[] = {
      {"over the work area", {1024, 740}, area, {128, 130}},
      {"over an owner", {200, 100}, {100, 100, 400, 300}, {200, 200}},
      {"past the right and bottom edges", {1024, 740}, {1000, 800, 200, 100}, {256, 260}},
      {"past the left and top edges", {1024, 740}, {-300, -200, 200, 100}, {0, 0}},
      {"larger than the work area: its corner shows", {1400, 1100}, area, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.corner, CentredPlace(c.frame, c.around, area));
  }
  // A work area that does not begin at the origin (a panel on the left, a second screen).
  EXPECT_EQ(QPoint(1280, 40), CentredPlace({1024, 740}, {1100, 0, 200, 100}, {1280, 40, 1280, 1000}));
  EXPECT_EQ(QPoint(1408, 170), CentredPlace({1024, 740}, {1280, 40, 1280, 1000}, {1280, 40, 1280, 1000}));
}

TEST_F(WebHostTest, ThePageDialogStaysWithinTheScreen) {
  QWidget owner;
  owner.setGeometry(500, 400, 200, 100);
  for (QWidget* parent : {static_cast<QWidget*>(nullptr), &owner}) {
    SCOPED_TRACE(parent ? "with an owner" : "alone");
    if (parent) owner.show();
    CWebPageDlg dlg(parent);
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    ASSERT_TRUE(WaitFor([&] { return dlg.frameGeometry().size() == QSize(1024, 740); }))
        << dlg.frameGeometry().width() << "x" << dlg.frameGeometry().height();
    // The offscreen screen is narrower than the dialog: its left edge shows. Alone it is centred from top to
    // bottom; below the owner's middle it would stand out at the bottom, and is moved up to the edge.
    const QRect area = dlg.screen()->availableGeometry();
    ASSERT_GE(area.height(), 740);
    const QRect frame = dlg.frameGeometry();
    EXPECT_EQ(area.left(), frame.left()) << frame.x();
    if (parent)
      EXPECT_EQ(area.bottom(), frame.bottom()) << frame.y() << " on " << area.height();
    else
      EXPECT_EQ(area.top() + (area.height() - 740) / 2, frame.top()) << frame.y() << " on " << area.height();
  }
}

// Local pages without script are drawn as rich text; the engine is for everything else. A file that cannot
// be read (or would block the reader) is a failed load.
TEST_F(WebHostTest, OnlyPagesThatNeedTheEngineGoToIt) {
  struct Case {
    const char* name;
    QString body;
    PageNeeds needs;
  } cases[] = {
      {"plain.htm", "<html><body style=\"background:#eef2f7\"><b>Tessaly</b><br>Calls</body></html>", PageNeeds::Plain},
      {"link.htm", "<a href=\"http://service.example/\">the service</a>", PageNeeds::Plain},  // followed when clicked
      {"words.htm", "<b>Turn the phone on; online = ready; a script of the call</b>", PageNeeds::Plain},
      {"sheet.htm", "<!DOCTYPE html><!-- note --><head><title>t</title><style type=\"text/css\">/* c */ body { margin: 4px 6px; "
                    "color: #336699 } .c, #d { color: #993366 !important; font-weight: bold }</style></head><body>Calls "
                    "<span class=\"c\">x</span><br/><font face=\"serif\" color=\"#00a000\">y</font></body>", PageNeeds::Plain},
      {"fallback.htm", "<body style=\"font-family:'No Such Family', sans-serif\">x</body>", PageNeeds::Plain},
      {"zero.htm", "<style>html,body{margin:0;padding:0}</style><i style='margin:0;font-size:9pt'>x</i>", PageNeeds::Plain},
      {"script.htm", "<html><body><SCRIPT>document.title='x'</SCRIPT></body></html>", PageNeeds::Engine},
      {"handler.htm", "<body onload=\"go()\">x</body>", PageNeeds::Engine},
      {"jslink.htm", "<a href=\"JavaScript:go()\">x</a>", PageNeeds::Engine},
      {"frame.htm", "<iframe src=\"a.htm\"></iframe>", PageNeeds::Engine},
      {"remote.htm", "<img src=\"http://ads.example/b.gif\">", PageNeeds::Engine},
      {"remotecss.htm", "<div style=\"background:url('https://ads.example/y.png')\">x</div>", PageNeeds::Engine},
      {"refresh.htm", "<meta http-equiv=\"refresh\" content=\"0;url=http://ads.example/\">", PageNeeds::Engine},
      {"big.htm", "<b>" + QString(70 * 1024, 'x') + "</b>", PageNeeds::Engine},
      // The rich-text view would draw these otherwise than the engine: text after a block runs into it,
      // block margins, padding, borders, positions, line heights, lists, tables, headings and pictures
      // are its own or missing, a relative size is another size, a selector beyond the plain ones is not
      // matched alike, a generic family other than serif and sans-serif or a family not there is another font.
      {"block.htm", "x<div>y</div>z", PageNeeds::Engine},
      {"para.htm", "<p>x</p>", PageNeeds::Engine},
      {"heading.htm", "<H1>x</H1>", PageNeeds::Engine},
      {"list.htm", "<ul><li>x</li></ul>", PageNeeds::Engine},
      {"table.htm", "<table><tr><td>x</td></tr></table>", PageNeeds::Engine},
      {"picture.htm", "<img src=\"local.png\">", PageNeeds::Engine},
      {"padding.htm", "<span style=\"padding-top:3px\">x</span>", PageNeeds::Engine},
      {"border.htm", "<span style='border:1px solid red'>x</span>", PageNeeds::Engine},
      {"position.htm", "<span style=\"position:absolute;top:20px\">x</span>", PageNeeds::Engine},
      {"float.htm", "<style>.r { float: right }</style><span class=\"r\">x</span>", PageNeeds::Engine},
      {"display.htm", "<span style=\"display:none\">x</span>", PageNeeds::Engine},
      {"width.htm", "<body style=\"width:100px\">x</body>", PageNeeds::Engine},
      {"lineheight.htm", "<body style=\"line-height:20px\">x</body>", PageNeeds::Engine},
      {"spanmargin.htm", "<span style=\"margin-left:10px\">x</span>", PageNeeds::Engine},
      {"emmargin.htm", "<body style=\"margin:1em\">x</body>", PageNeeds::Engine},
      {"keyword.htm", "<span style=\"font-size:small\">x</span>", PageNeeds::Engine},
      {"fontsize.htm", "<font size=\"4\">x</font>", PageNeeds::Engine},
      {"bgpicture.htm", "<body style=\"background:url(local.png)\">x</body>", PageNeeds::Engine},
      {"bgattribute.htm", "<body background=\"local.png\">x</body>", PageNeeds::Engine},
      {"hover.htm", "<style>a:hover { color: red }</style><a href=\"x.htm\">x</a>", PageNeeds::Engine},
      {"media.htm", "<style>@media print { body { color: red } }</style>x", PageNeeds::Engine},
      {"monospace.htm", "<body style=\"font-family:monospace\">x</body>", PageNeeds::Engine},  // the engine's 13 pixels
      {"cursive.htm", "<span style=\"font-family:cursive\">x</span>", PageNeeds::Engine},
      {"nofamily.htm", "<font face=\"No Such Family\">x</font>", PageNeeds::Engine},  // each view's own fall-back
      {"rightmargin.htm", "<body rightmargin=\"3\">x</body>", PageNeeds::Engine},
      {"xml.htm", "<?xml version=\"1.0\"?><b>x</b>", PageNeeds::Engine},
      // Colours the view reads otherwise: alpha first in eight digits, four digits, the later rgb(), a
      // system colour, currentcolor; attributes as styles.
      {"alpha8.htm", "<span style=\"color:#ff000080\">x</span>", PageNeeds::Engine},
      {"alpha4.htm", "<span style=\"color:#f008\">x</span>", PageNeeds::Engine},
      {"rgbspace.htm", "<span style=\"color:rgb(255 0 0)\">x</span>", PageNeeds::Engine},
      {"system.htm", "<span style=\"color:highlight\">x</span>", PageNeeds::Engine},
      {"current.htm", "<span style=\"background-color:currentcolor\">x</span>", PageNeeds::Engine},
      {"bgalpha.htm", "<body bgcolor=\"#ff000080\">x</body>", PageNeeds::Engine},
      {"fontalpha.htm", "<font color=\"#f008\">x</font>", PageNeeds::Engine},
      {"colours.htm", "<body bgcolor=\"#eef2f7\"><font color=\"navy\">x</font><span style=\"color:rgb(47, 123, 217);"
                      "background:#fff\">y</span></body>", PageNeeds::Plain},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.needs, ClassifyPage(WritePage(dir, c.name, c.body)));
  }
  QString html;
  EXPECT_EQ(PageNeeds::Plain, ClassifyPage(WritePage(dir, "chs.htm", QString::fromUtf16(u"<meta charset=\"utf-8\">\u901a\u8bdd")), &html));
  EXPECT_TRUE(html.contains(QString::fromUtf16(u"\u901a\u8bdd")));
  EXPECT_EQ(PageNeeds::Plain, ClassifyPage(QUrl("about:blank")));
  EXPECT_EQ(PageNeeds::Engine, ClassifyPage(QUrl("http://127.0.0.1:9/status.htm")));
  EXPECT_EQ(PageNeeds::Engine, ClassifyPage(QUrl("https://service.example/status")));
  // A missing file or a folder is the engine's to show (its error page, the folder's listing).
  EXPECT_EQ(PageNeeds::Engine, ClassifyPage(QUrl::fromLocalFile(dir.filePath("missing.htm"))));
  EXPECT_EQ(PageNeeds::Engine, ClassifyPage(QUrl::fromLocalFile(dir.path())));
  const QString fifo = dir.filePath("fifo.htm");
  ASSERT_EQ(0, ::mkfifo(fifo.toLocal8Bit().constData(), 0600));
  EXPECT_EQ(PageNeeds::Unreadable, ClassifyPage(QUrl::fromLocalFile(fifo)));
  // Nor does a host that draws every page with the engine hand it on: a failed load, the engine not asked.
  SiteWindow lone(false);
  auto* host = new CWebBrowserHost(&lone);
  QSignalSpy loads(host, &CWebBrowserHost::downloadComplete);
  host->Navigate(QUrl::fromLocalFile(fifo));
  ASSERT_TRUE(WaitFor([&] { return loads.count() == 1; }));
  EXPECT_FALSE(loads.at(0).at(0).toBool());
  EXPECT_EQ(QUrl::fromLocalFile(fifo), host->LoadedUrl());
}

// A host for plain local pages draws them without the engine, with the site's looks, and reports each
// load; a page that needs the engine starts it only once the window has been drawn; a plain page after it
// lets the engine's view go.
TEST_F(WebHostTest, PlainLocalPagesAreDrawnWithoutTheEngine) {
  SiteWindow outer(true);
  auto* host = new CWebBrowserHost(&outer);
  host->SetPlainLocalPages(true);
  host->resize(300, 60);
  QSignalSpy loads(host, &CWebBrowserHost::downloadComplete);
  const QUrl page = WritePage(dir, "adv.htm", "<html><body style=\"background:#eef2f7\">Calls</body></html>");
  host->Navigate(page);
  outer.show();
  ASSERT_TRUE(WaitFor([&] { return loads.count() == 1; }));
  EXPECT_TRUE(loads.at(0).at(0).toBool());
  EXPECT_EQ(nullptr, host->View());
  ASSERT_NE(nullptr, host->PlainView());
  EXPECT_TRUE(host->PlainView()->isVisible());
  EXPECT_EQ(host->rect(), host->PlainView()->geometry());
  EXPECT_TRUE(host->PlainView()->toPlainText().contains("Calls"));
  EXPECT_EQ(QColor(0xee, 0xf2, 0xf7), host->PlainView()->palette().color(QPalette::Base));  // the page's own
  EXPECT_EQ(Qt::ScrollBarAlwaysOff, host->PlainView()->verticalScrollBarPolicy());           // the site's
  EXPECT_EQ(Qt::CustomContextMenu, host->PlainView()->contextMenuPolicy());
  EXPECT_EQ(1, outer.asked);

  // A link shows its target here; a file that is not there is the engine's error page, a failed load.
  emit host->PlainView()->anchorClicked(QUrl("missing.htm"));
  EXPECT_EQ(QUrl::fromLocalFile(dir.filePath("missing.htm")), host->Navigations().back());
  ASSERT_TRUE(WaitFor([&] { return loads.count() == 2; }));
  EXPECT_FALSE(loads.at(1).at(0).toBool());
  EXPECT_EQ(QUrl::fromLocalFile(dir.filePath("missing.htm")), host->LoadedUrl());
  EXPECT_NE(nullptr, host->View());

  // A page with script goes to the engine.
  const QUrl script =
      WritePage(dir, "script.htm", "<html><head><script>document.title = 'Scripted';</script></head><body></body></html>");
  host->Navigate(script);
  ASSERT_TRUE(WaitFor([&] { return host->View() && Engine(host)->title() == "Scripted"; }));
  EXPECT_FALSE(host->PlainView()->isVisible());
  EXPECT_EQ(1, outer.asked);  // one site for both views

  // A page leading on to an address that cannot be reached: the failure names that address, not the page.
  const QUrl dead("http://127.0.0.1:9/dead.htm");
  const QUrl leads =
      WritePage(dir, "leads.htm", "<html><head><script>setTimeout(function () { location.href = '" + dead.toString() +
                                      "'; }, 0);</script></head><body></body></html>");
  loads.clear();
  host->Navigate(leads);
  ASSERT_TRUE(WaitFor([&] { return !loads.isEmpty() && !loads.last().at(0).toBool(); }));
  EXPECT_EQ(dead, host->LoadedUrl());
  EXPECT_EQ(leads, host->Navigations().back());

  // Back to the local page: drawn at once, the engine's view let go.
  host->Navigate(page);
  EXPECT_EQ(nullptr, host->View());
  EXPECT_TRUE(host->PlainView()->isVisible());
}

// A link to a place in a plain page scrolls there without loading the page again; a link to a place in
// another page shows that page there; the page's own base address resolves its links.
TEST_F(WebHostTest, PlainPagesFollowLinksToPlacesAndTheirBase) {
  SiteWindow outer(true);
  auto* host = new CWebBrowserHost(&outer);
  host->SetPlainLocalPages(true);
  host->resize(300, 120);
  outer.show();
  QString lines;
  for (int i = 0; i < 200; ++i) lines += QString("line %1<br>").arg(i);
  const QUrl page = WritePage(dir, "long.htm", "<a href=\"#sec\">down</a>" + lines + "<a name=\"sec\">here</a>" + lines);
  const QUrl other = WritePage(dir, "other.htm", lines + "<a name=\"end\">end</a>" + lines);
  host->Navigate(page);
  QScrollBar* bar = host->PlainView()->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0);
  EXPECT_EQ(0, bar->value());
  emit host->PlainView()->anchorClicked(QUrl("#sec"));
  EXPECT_GT(bar->value(), 0);
  EXPECT_EQ(1, host->Navigations().size());  // the same page: nothing loaded
  QUrl at = other;
  at.setFragment("end");
  emit host->PlainView()->anchorClicked(QUrl("other.htm#end"));
  EXPECT_EQ(at, host->Navigations().back());
  ASSERT_TRUE(WaitFor([&] { return bar->value() > 0 && host->PlainView()->toPlainText().startsWith("line 0"); }));
  // A base address of its own.
  QDir(dir.path()).mkdir("sub");
  const QUrl based = WritePage(dir, "based.htm", "<head><base href=\"sub/\"></head><a href=\"x.htm\">x</a>");
  host->Navigate(based);
  emit host->PlainView()->anchorClicked(QUrl("x.htm"));
  EXPECT_EQ(QUrl::fromLocalFile(dir.filePath("sub/x.htm")), host->Navigations().back());
}

// A plain page is laid out with the engine's body margins: 8 pixels a side unless the page sets its own.
TEST_F(WebHostTest, PlainPagesKeepTheEnginesBodyMargins) {
  SiteWindow outer(true);
  auto* host = new CWebBrowserHost(&outer);
  host->SetPlainLocalPages(true);
  struct Case {
    const char* page;
    QMargins margins;  // left, top, right, bottom
  } cases[] = {
      {"<html><body>Calls</body></html>", {8, 8, 8, 8}},
      {"<body style=\"margin:0;background:#eef2f7\">Calls</body>", {0, 0, 0, 0}},
      {"<head><style>html,body{margin:0;padding:0}</style></head><body>Calls</body>", {0, 0, 0, 0}},
      {"<body style='margin: 2px 5px'>Calls</body>", {5, 2, 5, 2}},
      {"<body leftmargin=3 topmargin=\"4\">Calls</body>", {3, 4, 3, 4}},  // both sides, as the engine reads them
      {"<body marginwidth=1 marginheight=2 style=\"margin-top:6px\">Calls</body>", {1, 6, 1, 2}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    host->Navigate(WritePage(dir, QString("m%1.htm").arg(n++), c.page));
    ASSERT_NE(nullptr, host->PlainView());
    // The view itself puts the sides of the body's style on the body's paragraph: counted once.
    const QTextFrameFormat root = host->PlainView()->document()->rootFrame()->frameFormat();
    const QTextBlockFormat text = host->PlainView()->document()->begin().blockFormat();
    EXPECT_EQ(c.margins, QMargins(qRound(root.leftMargin() + text.leftMargin()), qRound(root.topMargin()),
                                  qRound(root.rightMargin() + text.rightMargin()), qRound(root.bottomMargin())));
  }
}

// The lines of text in a picture: rows holding ink (pixels far from the background, the colour of its
// corner) run together, each with its bounds and its fullest colour. Faint edge pixels, which the two
// rasterisers blend differently, are not ink.
struct TextLine {
  QRect bounds;
  QColor ink;
};
std::vector<TextLine> TextLines(const QImage& picture) {
  const QRgb back = picture.pixel(picture.width() - 1, picture.height() - 1);
  auto distance = [back](QRgb c) {
    return std::max({std::abs(qRed(c) - qRed(back)), std::abs(qGreen(c) - qGreen(back)), std::abs(qBlue(c) - qBlue(back))});
  };
  std::vector<TextLine> lines;
  bool inLine = false;
  int fullest = 0;
  for (int y = 0; y < picture.height(); ++y) {
    bool inked = false;
    for (int x = 0; x < picture.width(); ++x) {
      const int d = distance(picture.pixel(x, y));
      if (d <= 60) continue;
      if (!inLine) {
        lines.push_back({QRect(x, y, 1, 1), QColor()});
        inLine = true;
        fullest = 0;
      }
      inked = true;
      lines.back().bounds |= QRect(x, y, 1, 1);
      if (d > fullest) {
        fullest = d;
        lines.back().ink = QColor(picture.pixel(x, y));
      }
    }
    inLine = inked;
  }
  return lines;
}

QImage Picture(QWidget* widget) {
  QPixmap shot(widget->size());
  shot.fill(Qt::magenta);
  widget->render(&shot);
  return shot.toImage().convertToFormat(QImage::Format_RGB32);
}

// A page the rich-text view takes is drawn as the engine draws it, the engine's defaults where the page
// names no font: the same background, the same lines of text, each where the engine puts it give or take a
// pixel of glyph edge (measured: none of these is off by more than one), in its colour.
TEST_F(WebHostTest, PlainPagesLookAsTheEngineDrawsThem) {
  const char* cases[] = {
      // The default skin's page.
      "<html><head><meta charset=\"utf-8\"></head><body style=\"margin:3px 0 0;background:#eef2f7;font-family:"
      "'Noto Sans CJK SC','WenQuanYi Micro Hei',sans-serif;font-size:11px;color:#52607a;text-align:center\">"
      "<b style=\"color:#2f7bd9\">Tessaly</b><br>\u901a\u8bdd\u3001\u4f1a\u8bae\u4e0e\u6d88\u606f<br>"
      "Calls, conferences and messages</body></html>",
      // No font named: the engine's own family and size, its text and link colours (a line each).
      "<html><body>Calls and<br><a href=\"x.htm\">conferences</a></body></html>",
      "<!DOCTYPE html><head><style>body { margin: 4px 6px; color: #336699 } .c { color: #993366; font-weight: bold }"
      "</style></head><body style=\"font-family:sans-serif;font-size:12px\">Calls <span class=\"c\">and</span> "
      "<font face=\"serif\" color=\"#00a000\">conferences</font><br><i style=\"font-size:9pt\">messages</i></body>",
      "<body bgcolor=\"#203040\" leftmargin=3 topmargin=4 style=\"color:#ffcc00;text-align:right;letter-spacing:1px\">"
      "dark <span style=\"background-color:#ff0000\">red</span><br><u>under</u></body>",
      "<body bgcolor=\"navy\" style=\"color:rgb(255, 204, 0)\">Calls <font color=\"white\">and</font> messages</body>",
  };
  int n = 0;
  for (const char* page : cases) {
    SCOPED_TRACE(page);
    const QUrl url = WritePage(dir, QString("look%1.htm").arg(n++), QString::fromUtf8(page));
    ASSERT_EQ(PageNeeds::Plain, ClassifyPage(url));
    SiteWindow plainWindow(true), engineWindow(true);
    auto* plain = new CWebBrowserHost(&plainWindow);
    auto* engine = new CWebBrowserHost(&engineWindow);
    plain->SetPlainLocalPages(true);
    for (CWebBrowserHost* host : {plain, engine}) {
      host->window()->resize(300, 60);
      host->setGeometry(0, 0, 300, 60);
      host->Navigate(url);
      host->window()->show();
    }
    QSignalSpy loaded(engine, &CWebBrowserHost::downloadComplete);
    ASSERT_TRUE(WaitFor([&] { return !loaded.isEmpty(); }));
    ASSERT_TRUE(loaded.at(0).at(0).toBool());
    ASSERT_EQ(nullptr, plain->View());
    // The engine's picture once drawn: it has text and stays the same from one look to the next three.
    QImage drawn;
    int same = 0;
    ASSERT_TRUE(WaitFor([&] {
      const QImage now = Picture(engine);
      same = now == drawn && !TextLines(now).empty() ? same + 1 : 0;
      drawn = now;
      return same == 3;
    }));
    const QImage shown = Picture(plain);
    EXPECT_EQ(QColor(drawn.pixel(299, 59)), QColor(shown.pixel(299, 59)));
    const std::vector<TextLine> want = TextLines(drawn), got = TextLines(shown);
    ASSERT_EQ(want.size(), got.size());
    for (size_t i = 0; i < want.size(); ++i) {
      SCOPED_TRACE(i);
      const QRect& w = want[i].bounds;
      const QRect& g = got[i].bounds;
      EXPECT_LE(std::abs(w.left() - g.left()), 2) << w.left() << " " << g.left();
      EXPECT_LE(std::abs(w.right() - g.right()), 2) << w.right() << " " << g.right();
      EXPECT_LE(std::abs(w.top() - g.top()), 2) << w.top() << " " << g.top();
      EXPECT_LE(std::abs(w.bottom() - g.bottom()), 2) << w.bottom() << " " << g.bottom();
      // A glyph thinner than a pixel is blended: its fullest pixel is the text's colour within a few steps.
      const QColor a = want[i].ink, b = got[i].ink;
      EXPECT_LE(std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())}), 8)
          << a.name().toStdString() << " " << b.name().toStdString();
    }
  }
}

// The engine never holds back a window: for a page that needs it, it starts after the window is drawn.
TEST_F(WebHostTest, TheEngineStartsAfterTheWindowIsDrawn) {
  QWidget top;
  auto* host = new CWebBrowserHost(&top);
  host->SetPlainLocalPages(true);
  QSignalSpy loads(host, &CWebBrowserHost::downloadComplete);
  host->Navigate(QUrl("http://127.0.0.1:9/status.htm"));
  EXPECT_EQ(nullptr, host->View());  // not shown: nothing
  top.show();
  EXPECT_EQ(nullptr, host->View());  // shown, not yet drawn
  ASSERT_TRUE(WaitFor([&] { return host->View() != nullptr; }));
  EXPECT_TRUE(top.windowHandle()->isExposed());
  // The address cannot be reached: a failed load, for the window to fall back on its local page.
  ASSERT_TRUE(WaitFor([&] { return loads.count() > 0; }));
  EXPECT_FALSE(loads.last().at(0).toBool());
  EXPECT_EQ(QUrl("http://127.0.0.1:9/status.htm"), host->LoadedUrl());
}

// The engine's helper processes: one renderer for every page, and no zygote where there is no sandbox.
TEST_F(WebHostTest, TheEngineRunsOneRendererForEveryPage) {
  QWidget top;
  top.resize(400, 200);
  auto* first = new CWebBrowserHost(&top);
  auto* second = new CWebBrowserHost(&top);
  second->move(0, 100);
  for (auto* host : {first, second}) host->resize(400, 100);
  first->Navigate(WritePage(dir, "one.htm", "<html><head><script>document.title = 'one';</script></head></html>"));
  second->Navigate(QUrl("data:text/html,<script>document.title = 'two';</script>"));
  top.show();
  ASSERT_TRUE(WaitFor([&] {
    return first->View() && second->View() && Engine(first)->title() == "one" && Engine(second)->title() == "two";
  }));
  int renderers = 0, zygotes = 0;
  QDir proc("/proc");
  for (const QString& pid : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile stat(proc.filePath(pid + "/stat")), cmd(proc.filePath(pid + "/cmdline"));
    if (!stat.open(QIODevice::ReadOnly) || !cmd.open(QIODevice::ReadOnly)) continue;
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 2 || fields[1].toLongLong() != QCoreApplication::applicationPid()) continue;
    const QByteArray args = cmd.readAll();
    renderers += args.contains("--type=renderer");
    zygotes += args.contains("--type=zygote");
  }
  EXPECT_EQ(1, renderers);
  EXPECT_EQ(0, zygotes);
}


// The pointer over a page drawn without the engine is the browser's: a hand over a link, the text pointer
// over text, the arrow over the rest.
TEST_F(WebHostTest, PlainPagesShowTheBrowsersPointer) {
  SiteWindow outer(true);
  auto* host = new CWebBrowserHost(&outer);
  host->SetPlainLocalPages(true);
  host->resize(300, 120);
  outer.show();
  host->Navigate(WritePage(dir, "pointer.htm", "<body style=\"margin:0\">Calls <a href=\"x.htm\">conferences</a></body>"));
  QTextBrowser* view = host->PlainView();
  ASSERT_NE(nullptr, view);
  auto at = [&](int position) {
    QTextCursor c(view->document());
    c.setPosition(position);
    return view->cursorRect(c).center() + QPoint(3, 0);
  };
  struct Case {
    const char* name;
    QPoint point;
    Qt::CursorShape shape;
  } cases[] = {
      {"text", at(1), Qt::IBeamCursor},
      {"link", at(8), Qt::PointingHandCursor},
      {"empty", QPoint(280, 100), Qt::ArrowCursor},
      {"text again", at(2), Qt::IBeamCursor},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTest::mouseMove(view->viewport(), c.point);
    EXPECT_EQ(c.shape, view->viewport()->cursor().shape());
  }
}

// A link that asks for a new window opens a web address in the desktop's browser, and nothing else.
TEST_F(WebHostTest, ALinkToANewWindowOpensTheDesktopsBrowser) {
  DesktopBrowser desktop;
  SiteWindow outer(true);
  auto* host = new CWebBrowserHost(&outer);
  host->resize(300, 120);
  outer.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&outer));
  const QUrl web("http://127.0.0.1:9/news.htm");
  const QUrl file = QUrl::fromLocalFile(dir.filePath("other.htm"));
  auto page = [&](const QUrl& target) {
    return WritePage(dir, "new.htm",
                     "<html><head><style>a { display: block; width: 300px; height: 120px }</style></head>"
                     "<body style=\"margin:0\"><a target=\"_blank\" href=\"" + target.toString() + "\">open</a></body></html>");
  };
  for (const QUrl& target : {file, web}) {
    SCOPED_TRACE(target.toString().toStdString());
    QSignalSpy loads(host, &CWebBrowserHost::downloadComplete);
    host->Navigate(page(target));
    ASSERT_TRUE(loads.wait(30000));
    QWidget* input = Engine(host)->focusProxy();
    ASSERT_NE(nullptr, input);
    QTest::mouseClick(input, Qt::LeftButton, Qt::NoModifier, QPoint(150, 60));
    if (target == web) ASSERT_TRUE(WaitFor([&] { return !desktop.opened.isEmpty(); }));
  }
  // Only the web address went out; the page itself stays.
  ASSERT_EQ(1, desktop.opened.size());
  EXPECT_EQ(web, desktop.opened[0]);
  EXPECT_EQ(page(web), host->LoadedUrl());
}

// A page's script opens no window by itself, however often it asks; a click opens one window, whatever the
// page asks for on it, and a click too soon after the last window opens none. The refusals are logged once a page.
TEST_F(WebHostTest, OnlyTheUsersClickOpensAWindowAndOnlyOne) {
  DesktopBrowser desktop;
  TraceLines trace;
  plat::TestClock clock;
  SiteWindow outer(true);
  auto* host = new CWebBrowserHost(&outer);
  host->SetPlainLocalPages(true);
  host->resize(300, 120);
  outer.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&outer));
  QSignalSpy loads(host, &CWebBrowserHost::downloadComplete);
  host->Navigate(WritePage(dir, "adv.htm",
                           "<html><head><style>a { display: block; width: 300px; height: 120px }</style><script>"
                           "var n = 0;"
                           "function burst(tag) { for (var i = 0; i < 3; i++) window.open('http://127.0.0.1:9/' + tag + n++); }"
                           "burst('load');"
                           "setInterval(function () { burst('timer'); document.title = 'asked ' + n; }, 20);"
                           "</script></head><body style=\"margin:0\">"
                           "<a target=\"_blank\" href=\"http://127.0.0.1:9/link\" onclick=\"burst('click')\">open</a>"
                           "</body></html>"));
  ASSERT_TRUE(loads.wait(30000));
  ASSERT_TRUE(WaitFor([&] { return host->Title().startsWith("asked ") && host->Title().mid(6).toInt() >= 60; }))
      << host->Title().toStdString();
  EXPECT_TRUE(desktop.opened.isEmpty()) << desktop.opened.size() << " opened by the page's script alone";
  QWidget* input = Engine(host)->focusProxy();
  ASSERT_NE(nullptr, input);
  // A click: one window.
  QTest::mouseClick(input, Qt::LeftButton, Qt::NoModifier, QPoint(150, 60));
  ASSERT_TRUE(WaitFor([&] { return !desktop.opened.isEmpty(); }));
  // Another at once: none (its refusal logged); once the guard's time has passed: one more.
  QTest::mouseClick(input, Qt::LeftButton, Qt::NoModifier, QPoint(150, 60));
  ASSERT_TRUE(WaitFor([&] { return TraceLines::Count("is not opened") == 1; }));
  EXPECT_EQ(1, desktop.opened.size());
  clock.advance(CWebBrowserHost::kNewWindowGuardMs);
  QTest::mouseClick(input, Qt::LeftButton, Qt::NoModifier, QPoint(150, 60));
  ASSERT_TRUE(WaitFor([&] { return desktop.opened.size() >= 2; }));
  EXPECT_EQ(2, desktop.opened.size());
  for (const QUrl& url : desktop.opened) {
    SCOPED_TRACE(url.toString().toStdString());
    EXPECT_TRUE(url.path() == "/link" || url.path().startsWith("/click"));
  }
  EXPECT_EQ(1u, TraceLines::Count("is not opened")) << "logged once for the page";
}

}  // namespace

#include "web_host_test.moc"
