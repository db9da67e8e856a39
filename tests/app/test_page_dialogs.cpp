// The byte dialog and the Goto dialog: their controls by id, what they
// accept, and the page commands that open them.
// The testkit comes before Qt, whose "slots" keyword would meet a field of it.
#include "imaging/imaging.h"
#include "support/image_drives.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

#include "app/CEditBytesDlg.h"
#include "app/CGotoSectorDlg.h"
#include "app/page_dialogs.h"
#include "pages/pages.h"
#include "tools/program.h"
#include "ui/memory_port.h"

using namespace quarnel;

namespace {

// Runs `act` on the modal dialog once it is shown.
void WhenModal(std::function<void(QWidget*)> act)
{
    // The zero timer fires only when an event loop next runs, which is the dialog's own loop while
    // its opener is blocked. It must therefore be armed before the call that opens the dialog. The
    // action is captured by value because this function has returned by then; with no modal widget
    // it is not run at all.
    QTimer::singleShot(0, [act] {
        QWidget* dialog = QApplication::activeModalWidget();
        if (dialog) act(dialog);
    });
}

// Buttons are found by object name, the control id as text: "1" is OK and "2" is Cancel. A failed
// check returns from this helper only, not from the test that called it.
void Click(QWidget* dialog, const char* id)
{
    auto* button = dialog->findChild<QPushButton*>(id);
    QVERIFY(button);
    button->click();
}

// A Program over a 1.44 MB floppy made by the testkit.
struct FloppyProgram {
    FloppyProgram()
    {
        imaging::FatVolume volume(imaging::FatFormat::Floppy1440());
        volume.file("README.TXT", "hello");
        image = imaging::SectorImage::fromBytes(volume.bytes());
        DriveTable table;
        table.floppies.push_back(testkit::ImageDrive(image, true, "fd.img"));
        program = std::make_unique<Program>(port.port(), table);
        InitialiseDiskAccess(program->disk);
        // A hand-made item for the first FAT, in place of one found by scanning: it starts at
        // sector 1, right after the boot sector, and is 9 sectors long. The geometry gives 80
        // tracks x 2 heads x 18 sectors = 2880 sectors, numbered 0 to 2879.
        fat.drive = 0;
        fat.sector = 1;
        fat.kind = Fat12;
        fat.fatType = kFat12;
        fat.sectorCount = 9;
        fat.relativeSector = 1;
        fat.heads = 2;
        fat.sectorsPerTrack = 18;
        fat.sectorsPerCluster = 1;
        fat.totalSectors = 2880;
    }
    // Declared before the program, which is built on this port, and so destroyed after it.
    ui::MemoryPort port;
    // Shared with the floppy drive, so a test can read the disk's bytes here and compare them with
    // the program's page buffer.
    std::shared_ptr<imaging::SectorImage> image;
    std::unique_ptr<Program> program;
    DiskItem fat;
};

}  // namespace

// The first four tests work on a dialog object directly; the others go through the page functions,
// which open the dialog themselves, with the answer armed beforehand by WhenModal.
class PageDialogsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void editDialogHasSixteenTwoCharacterBoxesByteKInBox1000PlusK()
    {
        std::array<uint8_t, 16> bytes;
        // Multiples of 17 run from 0x00 to 0xFF (15 x 17 = 255) without a repeat, so a box showing
        // another box's byte is noticed.
        for (std::size_t k = 0; k < 16; ++k) bytes[k] = static_cast<uint8_t>(k * 17);
        CEditBytesDlg dialog(nullptr, bytes);
        QCOMPARE(dialog.windowTitle(), QString("Enter Bytes to Change"));
        QCOMPARE(dialog.property("resourceId").toInt(), 130);
        for (int k = 0; k < 16; ++k) {
            auto* box = dialog.findChild<QLineEdit*>(QString::number(1000 + k));
            QVERIFY(box);
            QCOMPARE(box->maxLength(), 2);
            QCOMPARE(box->text(), QString::fromStdString(HexByteText(bytes[static_cast<std::size_t>(k)])));
        }
        QVERIFY(dialog.findChild<QPushButton*>("1")->isDefault());
        QCOMPARE(dialog.findChild<QPushButton*>("2")->text(), QString("Cancel"));
    }

    void editBoxesTakeHexDigitsOfEitherCase()
    {
        std::array<uint8_t, 16> bytes{};
        CEditBytesDlg dialog(nullptr, bytes);
        QLineEdit* box = dialog.box(3);
        box->clear();
        QTest::keyClicks(box, "fG1e");  // g is no hexadecimal digit; the third character does not fit
        QCOMPARE(box->text(), QString("f1"));
        dialog.box(4)->clear();
        std::array<std::string, 16> texts = dialog.texts();
        QCOMPARE(QString::fromStdString(texts[3]), QString("f1"));
        std::array<uint8_t, 16> out;
        // The fill differs from the zeros the dialog was opened with. A byte still at 0x42 was
        // therefore left alone, while byte 0 turning to 0x00 shows that an untouched box is
        // applied too.
        out.fill(0x42);
        ApplyEditTexts(texts, out);
        QCOMPARE(int(out[3]), 0xF1);
        QCOMPARE(int(out[4]), 0x42);  // the empty box keeps its byte
        QCOMPARE(int(out[0]), 0x00);
    }

    void gotoDialogOpensWithTheFirstSectorAndTakesNineCharacters()
    {
        ui::ScriptedMessageBox messages;
        CGotoSectorDlg dialog(nullptr, 19, &messages);
        QCOMPARE(dialog.windowTitle(), QString("Goto a Specific Sector"));
        QCOMPARE(dialog.property("resourceId").toInt(), 133);
        QLineEdit* box = dialog.findChild<QLineEdit*>("1015");
        QVERIFY(box);
        QCOMPARE(box->text(), QString("19"));
        QCOMPARE(box->maxLength(), 9);
        box->clear();
        // The tenth digit is dropped. The largest number that fits, 999999999, is well within 32
        // bits.
        QTest::keyClicks(box, "1234567890");
        QCOMPARE(box->text(), QString("123456789"));
    }

    void gotoDialogRefusesTextThatIsNoNumber()
    {
        ui::ScriptedMessageBox messages;
        CGotoSectorDlg dialog(nullptr, 19, &messages);
        // Shown without a loop of its own, so each click is handled before the next line runs.
        // Rejected is also the result of a dialog nobody has answered, so it is the visibility
        // check that proves the dialog stayed open.
        dialog.show();
        QLineEdit* box = dialog.findChild<QLineEdit*>("1015");
        for (const char* text : {"", "abc", " x12"}) {
            box->setText(text);
            Click(&dialog, "1");
            QVERIFY(dialog.isVisible());
            QCOMPARE(dialog.result(), int(QDialog::Rejected));
        }
        QCOMPARE(messages.shown.size(), std::size_t(3));
        QCOMPARE(QString::fromStdString(messages.shown[0].text), QString(kGotoNotANumber));
        // Blanks on either side of the digits are accepted.
        box->setText(" 2048 ");
        Click(&dialog, "1");
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(dialog.target(), 2048u);
    }

    // A double click's edit through the real dialog: row 31, boxes 1014 and
    // 1015 set to 00, OK. The buffer changes; the disk only on Write Changes.
    void editRowThroughTheDialogThenWriteChanges()
    {
        FloppyProgram f;
        f.program->checks.setChecked(kCmdSectorClusterDumping, true);
        DiskItem boot;
        boot.drive = 0;
        boot.sector = 1;
        boot.sectorCount = 1;
        boot.kind = BootRecord;
        SelectionChanged(*f.program, &boot);
        QCOMPARE(int(f.program->pages.PageMode), int(PageSector));
        // Row 31 holds bytes 31 x 16 = 496 to 511, so boxes 1014 and 1015 stand for bytes 510 and
        // 511 of the sector.
        WhenModal([](QWidget* dialog) {
            QCOMPARE(dialog->findChild<QLineEdit*>("1014")->text(), QString("55"));
            dialog->findChild<QLineEdit*>("1014")->setText("00");
            dialog->findChild<QLineEdit*>("1015")->setText("00");
            Click(dialog, "1");
        });
        EditRow(nullptr, *f.program, 31);
        QCOMPARE(int(f.program->pages.PageBuffer[510]), 0);
        QCOMPARE(int(f.program->pages.PageBuffer[511]), 0);
        // The image still has the old byte, so the edit has reached only the page buffer.
        QCOMPARE(int(f.image->readBytes(0, 1)[510]), 0x55);

        // The Yes must be queued before the command runs, since the write's question is answered
        // from this list.
        f.port.messages.answers.push_back(ui::Answer::Yes);
        RunPageCommand(nullptr, *f.program, kCmdWriteChanges);
        QCOMPARE(int(f.image->readBytes(0, 1)[510]), 0);
        QCOMPARE(QString::fromStdString(f.port.messages.texts().back()), QString("Changes written successfully!"));
    }

    void cancelledEditChangesNothing()
    {
        FloppyProgram f;
        f.program->checks.setChecked(kCmdSectorClusterDumping, true);
        SelectionChanged(*f.program, &f.fat);
        // Taken before the edit: box 1000 in row 0 stands for this byte, and 77 typed there must
        // be lost on Cancel.
        uint8_t before = f.program->pages.PageBuffer[0];
        WhenModal([](QWidget* dialog) {
            dialog->findChild<QLineEdit*>("1000")->setText("77");
            Click(dialog, "2");
        });
        EditRow(nullptr, *f.program, 0);
        QCOMPARE(f.program->pages.PageBuffer[0], before);
    }

    void gotoSectorThroughTheDialogAndStepping()
    {
        FloppyProgram f;
        f.program->checks.setChecked(kCmdRawSectorDumping, true);
        SelectionChanged(*f.program, &f.fat);
        RunPageCommand(nullptr, *f.program, kCmdNext);
        // PageIndex counts from the item's first sector, which is 1 here, so index 1 shows sector
        // 2.
        QCOMPARE(f.program->pages.PageIndex, 1u);
        QString opened;
        WhenModal([&opened](QWidget* dialog) {
            auto* box = dialog->findChild<QLineEdit*>("1015");
            opened = box->text();
            box->setText("2879");
            Click(dialog, "1");
        });
        GotoSector(nullptr, *f.program);
        QCOMPARE(opened, QString("1"));  // the item's first sector, not the one shown
        // Sector 2879 less the item's first sector 1 gives index 2878. It is the floppy's last
        // sector, so there is no next one until Previous steps back to index 2877.
        QCOMPARE(f.program->pages.PageIndex, 2878u);
        QVERIFY(!f.program->pages.NextAllowed);
        QCOMPARE(QString::fromStdString(f.port.status.info()), QString("Current Sector Number: 2879"));
        RunPageCommand(nullptr, *f.program, kCmdPrevious);
        QCOMPARE(f.program->pages.PageIndex, 2877u);
        QVERIFY(f.program->pages.NextAllowed);
    }

    // The box is read as "%lu" reads it: the digits after white space, up
    // to the first other character.
    void gotoSectorTakesTheNumberAtTheStartOfTheBox()
    {
        const struct {
            const char* text;
            uint32_t shown;
        } cases[] = {{"12abc", 12}, {"12 34", 12}, {"  \t20 and more", 20}};
        for (const auto& c : cases) {
            // A fresh program for each case, so that neither a message nor a page position left by
            // the one before can hide a failure.
            FloppyProgram f;
            f.program->checks.setChecked(kCmdRawSectorDumping, true);
            SelectionChanged(*f.program, &f.fat);
            const char* text = c.text;
            WhenModal([text](QWidget* dialog) {
                dialog->findChild<QLineEdit*>("1015")->setText(text);
                Click(dialog, "1");
            });
            GotoSector(nullptr, *f.program);
            QVERIFY2(f.port.messages.shown.empty(), text);
            QCOMPARE(f.program->pages.GotoTarget, c.shown);
            // For "12abc" the index is 12 - 1 = 11, and for the 20 after blanks and a tab it is
            // 19. Both lie past the item's first sector, so Previous must be allowed.
            QCOMPARE(f.program->pages.PageIndex, c.shown - f.fat.relativeSector);
            QCOMPARE(QString::fromStdString(f.port.status.info()),
                     QString("Current Sector Number: %1").arg(c.shown));
            QVERIFY(f.program->pages.PreviousAllowed);
        }
    }
};

QTEST_MAIN(PageDialogsTest)
#include "test_page_dialogs.moc"
