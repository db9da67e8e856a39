// The window draws a long name's UTF-8 as its characters (Cyrillic, CJK, a
// character outside the basic plane), while a byte that is no part of a
// UTF-8 character (a short name's, a dump's one-byte cell) still draws as
// one character of ISO-8859-1 and a control as the placeholder.
#include <QTest>

#include <string>

#include "app/window_port.h"

using namespace quarnel;

class UnicodeLabelsTest : public QObject {
    Q_OBJECT
private slots:
    void longNamesDrawAsTheirCharacters();
};

void UnicodeLabelsTest::longNamesDrawAsTheirCharacters()
{
    const QString placeholder(QChar(app::kControlPlaceholder));
    struct Case {
        std::string bytes;
        QString drawn;
    };
    const Case cases[] = {
        {"Фото 2024.txt", QStringLiteral("Фото 2024.txt")},
        {"写真.jpg", QStringLiteral("写真.jpg")},
        {"🙂 smile.txt", QStringLiteral("🙂 smile.txt")},
        {"Café.txt", QStringLiteral("Café.txt")},
        {"CAF\xC9    .TXT", QStringLiteral("CAFÉ    .TXT")},  // a short name's byte 0xC9
        {"\xC3", QStringLiteral("Ã")},                          // one byte of a dump
        {"\xC2\x9B", placeholder},                              // U+009B, a control
        {"a\x1b", QStringLiteral("a") + placeholder},
    };
    for (const Case& c : cases) {
        QCOMPARE(app::DiskText(c.bytes), c.drawn);
        QCOMPARE(app::DiskText(c.bytes).size(), c.drawn.size());
    }
}

QTEST_MAIN(UnicodeLabelsTest)
#include "test_unicode_labels.moc"
