/*
 * Tests a label that scales its picture with the aspect ratio kept and opens a link when clicked.
 * The first tests compare pixmap sizes, heightForWidth and sizeHint with worked-out values, up to
 * the limit of the maximum height. The later ones send window activation events and clicks and
 * look at the links that arrive in OpenedLinks, so no browser is started. The last one destroys a
 * label while its delay after activation may still be pending.
 */
#include "testregistry.h"

#include <gui/aspectratiolabel.h>

#include <QCoreApplication>
#include <QDesktopServices>
#include <QEvent>
#include <QPixmap>
#include <QTest>
#include <QUrl>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>

// Stands in for the desktop's handler of "https" links.
class OpenedLinks : public QObject
{
    Q_OBJECT

public:
    // The handler is registered for the whole process and called by the slot's name, so open has
    // to stay a slot that takes a URL.
    OpenedLinks() { QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open"); }
    // Unregistered here, so that no later link is sent to a destroyed object.
    ~OpenedLinks() override { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); }

    QList<QUrl> urls;

public slots:
    void open(const QUrl &url) { urls.append(url); }
};

// Width and height are in device pixels: 200 by 100 with a ratio of 2 covers 100 by 50 on screen.
// The fill is needed because a new pixmap has undefined content.
static QPixmap picture(int width, int height, qreal ratio = 1.0)
{
    QPixmap pixmap(width, height);
    pixmap.fill(Qt::darkGreen);
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

class TstAspectRatioLabel : public QObject
{
    Q_OBJECT

private slots:
    void scalesWithTheAspectRatioKept_data()
    {
        QTest::addColumn<QSize>("source");
        QTest::addColumn<qreal>("ratio");
        QTest::addColumn<QSize>("label");
        QTest::addColumn<QSize>("shown");
        QTest::addColumn<int>("heightFor300");
        QTest::addColumn<QSize>("shownAtHalf");

        // The width limits the scale: 300 / 200 = 1.5 gives 300 by 150, and half the label gives
        // half of that.
        QTest::newRow("wide in square") << QSize(200, 100) << 1.0 << QSize(300, 300) << QSize(300, 150)
                                        << 150 << QSize(150, 75);
        // Here the height limits it: 300 / 400 = 0.75 gives 75 by 300. At half size the width of
        // 37.5 is cut to 37. For a width of 300 the height is 300 * 400 / 100 = 1200.
        QTest::newRow("tall in square") << QSize(100, 400) << 1.0 << QSize(300, 300) << QSize(75, 300)
                                        << 1200 << QSize(37, 150);
        // The pixmap is counted in device pixels, so the label offers 600 by 600 and the picture
        // fills 600 by 300. heightForWidth stays in logical pixels, at 150.
        QTest::newRow("device pixel ratio 2") << QSize(200, 100) << 2.0 << QSize(300, 300) << QSize(600, 300)
                                              << 150 << QSize(300, 150);
    }

    void scalesWithTheAspectRatioKept()
    {
        QFETCH(QSize, source);
        QFETCH(qreal, ratio);
        QFETCH(QSize, label);

        Karvo::AspectRatioLabel widget;
        widget.resize(label);
        // A hidden widget gets its resize event only once it is shown, so without this the second
        // resize would not rescale the picture.
        widget.show();
        widget.setPixmap(picture(source.width(), source.height(), ratio));
        QTEST(widget.pixmap().size(), "shown");
        QTEST(widget.heightForWidth(300), "heightFor300");
        QCOMPARE(widget.alignment(), Qt::AlignCenter);
        // The hint keeps the current width and takes the height that suits the picture.
        QCOMPARE(widget.sizeHint(), QSize(label.width(), widget.heightForWidth(label.width())));

        widget.resize(label / 2);
        QTEST(widget.pixmap().size(), "shownAtHalf");
    }

    void withoutAPictureKeepsItsOwnSize()
    {
        Karvo::AspectRatioLabel widget;
        widget.resize(120, 80);
        // With no picture there is no ratio to apply: the width of 500 is ignored and the label's
        // own height comes back.
        QCOMPARE(widget.heightForWidth(500), 80);
        QCOMPARE(widget.sizeHint(), QSize(120, 80));
        widget.resize(60, 40);
        QVERIFY(widget.pixmap().isNull());
        QVERIFY(widget.scaledPixmap().isNull());
    }

    // A tall picture in a wide label stays within the label's maximum
    // height, also where the product leaves 32 bits.
    void heightForWidthStaysWithinTheMaximum_data()
    {
        QTest::addColumn<QSize>("pictureSize");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("maximumHeight");
        QTest::addColumn<int>("height");

        // 60000 * 40000 / 1 is 2400000000, above the 2147483647 an int can hold. The next row
        // comes to 1200000000, which fits but is cut to 1000, and the last to 300 * 100 / 200 =
        // 150, below its limit.
        QTest::newRow("product beyond 32 bits") << QSize(1, 40000) << 60000 << QWIDGETSIZE_MAX << QWIDGETSIZE_MAX;
        QTest::newRow("beyond a set maximum") << QSize(2, 40000) << 60000 << 1000 << 1000;
        QTest::newRow("within the maximum") << QSize(200, 100) << 300 << 1000 << 150;
    }

    void heightForWidthStaysWithinTheMaximum()
    {
        QFETCH(QSize, pictureSize);
        QFETCH(int, width);
        QFETCH(int, maximumHeight);
        QFETCH(int, height);

        Karvo::AspectRatioLabel widget;
        widget.setMaximumHeight(maximumHeight);
        widget.setPixmap(picture(pictureSize.width(), pictureSize.height()));
        QCOMPARE(widget.heightForWidth(width), height);
    }

    void clicksFollowTheWindowsActivation()
    {
        OpenedLinks links;
        Karvo::AspectRatioLabel widget;
        widget.resize(50, 50);
        widget.setPixmapAndUrl(picture(10, 10), QStringLiteral("https://example.org/product page"));

        // Sent straight to the label, so the test does not depend on the desktop giving its window
        // the focus.
        QEvent deactivate(QEvent::WindowDeactivate);
        QCoreApplication::sendEvent(&widget, &deactivate);
        QTest::mouseClick(&widget, Qt::LeftButton);
        QEvent activate(QEvent::WindowActivate);
        QCoreApplication::sendEvent(&widget, &activate);
        // Comes right after activation, as a click that merely brings the window to the front
        // would, and must not open the link.
        QTest::mouseClick(&widget, Qt::RightButton);
        QVERIFY(links.urls.isEmpty());

        QTest::qWait(150);
        QTest::mouseClick(&widget, Qt::RightButton);
        // Exactly one link: the two earlier clicks were dropped and not put off. The right button
        // opens it too.
        QCOMPARE(links.urls.size(), 1);
        QCOMPARE(links.urls.first(), QUrl(QStringLiteral("https://example.org/product%20page")));
    }

    void setPixmapDropsTheLink()
    {
        OpenedLinks links;
        Karvo::AspectRatioLabel widget;
        widget.resize(50, 50);
        widget.setPixmapAndUrl(picture(10, 10), QStringLiteral("https://example.org/"));
        // Proves that the link works at first, so the unchanged count at the end shows that
        // setPixmap removed it.
        QTest::mouseClick(&widget, Qt::LeftButton);
        QCOMPARE(links.urls.size(), 1);

        widget.setPixmap(picture(10, 10));
        QTest::mouseClick(&widget, Qt::LeftButton);
        QCOMPARE(links.urls.size(), 1);
    }

    // Clicks come back a moment after activation, but not to a label
    // destroyed in that moment: nothing writes to the memory it had.
    void destroyedRightAfterActivation()
    {
        // Memory owned by the test stays readable after the label is destroyed, which memory from
        // the heap would not. Placement new needs it aligned for the class.
        alignas(Karvo::AspectRatioLabel) unsigned char storage[sizeof(Karvo::AspectRatioLabel)];
        auto *widget = new (storage) Karvo::AspectRatioLabel;
        QEvent activate(QEvent::WindowActivate);
        QCoreApplication::sendEvent(widget, &activate);
        widget->~AspectRatioLabel();
        // A known pattern over the whole of it, so that a late write shows up as a changed byte.
        std::memset(storage, 0xa5, sizeof storage);
        // As long as the wait after which clicks count again above, so a timer left behind would
        // have fired by now.
        QTest::qWait(150);
        QVERIFY(std::all_of(std::cbegin(storage), std::cend(storage),
            [](unsigned char byte) { return byte == 0xa5; }));
    }
};

KARVO_TEST(TstAspectRatioLabel)
#include "tst_aspectratiolabel_gui.moc"
