/*
 * Checks that a wizard width written in em or ex becomes pixels from the application font at the
 * time it is read. One settings object is queried under two font sizes, so a width fixed while
 * parsing would fail. The font belongs to the whole process and is put back after each test.
 */
#include "configfixture.h"
#include "testregistry.h"

#include <config/settings.h>

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

using Karvo::Settings;

class TstSettingsGui : public QObject
{
    Q_OBJECT

private:
    QFont m_font;

private slots:
    void initTestCase()
    {
        m_font = QGuiApplication::font();
    }

    void cleanup()
    {
        QGuiApplication::setFont(m_font);
    }

    void fontLength_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("factor");
        QTest::addColumn<bool>("xHeight");

        QTest::newRow("em") << "2em" << 2.0 << false;
        QTest::newRow("upper-case EM") << "1.5EM" << 1.5 << false;
        QTest::newRow("negative em") << "-1.5em" << -1.5 << false;
        QTest::newRow("blanks around") << " 3em " << 3.0 << false;
        QTest::newRow("ex") << "3ex" << 3.0 << true;
        QTest::newRow("negative ex") << "-2.5ex" << -2.5 << true;
        // The unit is there but no number precedes it; the factor 0 makes the expected width 0 at
        // both font sizes.
        QTest::newRow("not a number") << "wideem" << 0.0 << false;
    }

    // Lengths in em and ex follow the application font, rounded to the
    // nearest pixel with halves going away from zero.
    void fontLength()
    {
        QFETCH(QString, text);
        QFETCH(double, factor);
        QFETCH(bool, xHeight);

        QTemporaryDir dir;
        const Settings settings = readConfig(dir, QStringLiteral("<WizardMinimumWidth>%1</WizardMinimumWidth>\n")
                                                      .arg(text));
        for (int pixelSize : { 13, 30 }) {
            QFont font = m_font;
            font.setPixelSize(pixelSize);
            QGuiApplication::setFont(font);
            const QFontMetricsF metrics(font);
            const double unit = xHeight ? metrics.xHeight() : metrics.height();
            QVERIFY(unit > 0);
            const long expected = std::lround(factor * unit);
            QCOMPARE(settings.wizardMinimumWidth(), int(expected));
            // Rounding must mirror around zero: with a height of 15, 1.5em is 22.5 and gives 23,
            // so -1.5em gives -23 and not -22.
            if (factor < 0)
                QCOMPARE(settings.wizardMinimumWidth(), -int(std::lround(-factor * unit)));
        }
    }

    void fontLengthBeyond32Bits()
    {
        QTemporaryDir dir;
        // The product does not fit an int; the width then reads as 0.
        QCOMPARE(readConfig(dir, QStringLiteral("<WizardMinimumWidth>1e12em</WizardMinimumWidth>\n"))
                     .wizardMinimumWidth(), 0);
    }
};

KARVO_TEST(TstSettingsGui)
#include "tst_settings_gui.moc"
