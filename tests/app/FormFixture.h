#pragma once
// A main window started in a folder of its own, with helpers to build files there and to drive
// its lists as a user would.

#include "app/Browser.h"
#include "app/Unit1.h"
#include "platform/files/Paths.h"
#include "tests/player/ReaderFixtures.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace sonrel::test {

// Runs the application's loop until it is told to end, or ends it with givenUpCode after a while.
inline int RunUntilQuitOr(int givenUpCode) {
    QTimer giveUp;
    giveUp.setSingleShot(true);
    QObject::connect(&giveUp, &QTimer::timeout,
                     [givenUpCode] { QCoreApplication::exit(givenUpCode); });
    giveUp.start(300);
    return QCoreApplication::exec();
}

class FormTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.isValid());
        // The window must end the program by itself, not by being the last one closed.
        QApplication::setQuitOnLastWindowClosed(false);
        root_ = QFile::encodeName(QDir(folder_.path()).canonicalPath()).toStdString();
        startFolder_ = CurrentFolder();
        ASSERT_EQ(::chdir(root_.c_str()), 0);
    }

    void TearDown() override {
        form_.reset();
        ASSERT_EQ(::chdir(startFolder_.c_str()), 0);
    }

    // The window, made on first use so that a test can lay out its folder first.
    TForm1& Form() {
        if (!form_) {
            form_ = std::make_unique<TForm1>();
            form_->show();
            EXPECT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
        }
        return *form_;
    }

    std::string Path(const std::string& relative) const { return root_ + "/" + relative; }

    // Writes a canonical WAV file of these sample bytes into the test's folder; returns its name.
    std::string WriteWav(const std::string& name, const std::string& samples) {
        const std::string path = Path(name);
        QFile file(QFile::decodeName(QByteArray::fromStdString(path)));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << name;
        const std::string bytes = CanonicalWav(samples);
        EXPECT_EQ(file.write(bytes.data(), static_cast<qint64>(bytes.size())),
                  static_cast<qint64>(bytes.size()))
            << name;
        return path;
    }

    void MakeFile(const std::string& relative) {
        QFile file(QFile::decodeName(QByteArray::fromStdString(Path(relative))));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << relative;
    }

    void MakeFolder(const std::string& relative) {
        ASSERT_TRUE(QDir().mkpath(QFile::decodeName(QByteArray::fromStdString(Path(relative)))));
    }

    static std::vector<std::string> Texts(const QListWidget* list) {
        std::vector<std::string> texts;
        for (int row = 0; row < list->count(); ++row)
            texts.push_back(list->item(row)->text().toStdString());
        return texts;
    }

    static int RowOf(const QListWidget* list, const char* text) {
        const auto found = list->findItems(QString::fromUtf8(text), Qt::MatchExactly);
        return found.isEmpty() ? -1 : list->row(found.first());
    }

    static void ClickRow(QListWidget* list, int row) {
        const QRect rect = list->visualItemRect(list->item(row));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
    }

    // A double-click on the row's middle; the first click of it selects the row.
    static void DoubleClickRow(QListWidget* list, int row) {
        const QRect rect = list->visualItemRect(list->item(row));
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, rect.center());
    }

    std::string root_;

private:
    QTemporaryDir folder_;
    std::string startFolder_;
    std::unique_ptr<TForm1> form_;
};

} // namespace sonrel::test
