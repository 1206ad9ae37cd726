#ifndef DIALOGANSWER_H
#define DIALOGANSWER_H

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

// What the file dialog showed, read while it was open.
struct DialogSeen
{
    bool opened = false;
    QString objectName;
    QString title;
    QString directory;
    QStringList nameFilters;
    QString selectedNameFilter;
    QFileDialog::FileMode fileMode = QFileDialog::AnyFile;
    bool modal = false;
    QWidget *parent = nullptr;
    bool busy = false; // the busy cursor showed over the dialog
};

// Answers the next file dialog that the viewer opens, as a user would: types the given
// file's path, or cancels when there is none. With cancelAfterTyping it types the path and
// then cancels. Lives on the stack around the call that opens the dialog.
class DialogAnswer
{
public:
    explicit DialogAnswer(const QString &path) : path(path)
    {
        QObject::connect(&poll, &QTimer::timeout, [this] { answer(); });
        poll.start(10);
    }

    DialogSeen seen;
    std::function<void(QFileDialog *)> whileOpen; // run once the dialog has been seen
    std::function<void()> onAccept; // run just before the dialog is accepted
    bool cancelAfterTyping = false;

private:
    void answer()
    {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        poll.stop();
        seen.opened = true;
        seen.objectName = dialog->objectName();
        seen.title = dialog->windowTitle();
        seen.directory = dialog->directory().absolutePath();
        seen.nameFilters = dialog->nameFilters();
        seen.selectedNameFilter = dialog->selectedNameFilter();
        seen.fileMode = dialog->fileMode();
        seen.modal = dialog->isModal();
        seen.parent = dialog->parentWidget();
        seen.busy = QApplication::overrideCursor()
                 || (dialog->testAttribute(Qt::WA_SetCursor)
                     && dialog->cursor().shape() == Qt::BusyCursor);
        if (whileOpen)
            whileOpen(dialog);
        if (path.isEmpty()) {
            dialog->reject();
            return;
        }
        // Accepting a file that is not there opens the dialog's own message box, which
        // nobody answers: the test fails at once instead.
        if (!QFileInfo::exists(path)) {
            dialog->reject();
            QTest::qFail(qPrintable("no such file to pick: " + path), __FILE__, __LINE__);
            return;
        }
        // Typed into the file name box, as a user would.
        auto *fileName = dialog->findChild<QLineEdit *>("fileNameEdit");
        if (!fileName) {
            dialog->reject();
            QTest::qFail("the dialog has no file name box to type into", __FILE__, __LINE__);
            return;
        }
        fileName->setText(path);
        if (cancelAfterTyping) {
            dialog->reject();
            return;
        }
        if (onAccept)
            onAccept();
        QMetaObject::invokeMethod(dialog, "accept");
    }

    QString path;
    QTimer poll;
};

// A viewer of that size, once its window shows and its first dialog has been answered with
// the file given, or cancelled; null when either never happens.
template <typename Viewer>
std::unique_ptr<Viewer> startedViewer(const QString &firstImage, const QSize &size,
                                      DialogSeen *seen = nullptr)
{
    DialogAnswer answer(firstImage);
    auto started = std::make_unique<Viewer>();
    started->resize(size);
    started->show();
    if (!QTest::qWaitForWindowExposed(started.get())
        || !QTest::qWaitFor([&answer] { return answer.seen.opened; }))
        return nullptr;
    if (seen)
        *seen = answer.seen;
    return started;
}

#endif
