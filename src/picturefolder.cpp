#include "picturefolder.h"

#include "refusedformats.h"

#include <QCollator>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLocale>
#include <QTreeView>
#include <QDateTime>
#include <QImageReader>
#include <QRegularExpression>
#include <QSortFilterProxyModel>

#include <algorithm>

QString allImages()
{
    QStringList suffixes;
    for (const QByteArray &format : QImageReader::supportedImageFormats())
        if (!needsAProgram(format))
            suffixes << "*." + QString::fromLatin1(format);
    return "All Images (" + suffixes.join(' ') + ")";
}

// The patterns between a dialog filter's parentheses, as the dialog takes them: "*.png" is
// a suffix, compared as it is; anything else a wildcard, made a regular expression once.
// Case never counts, as in the dialog.
class NameFilter
{
public:
    explicit NameFilter(const QString &filter)
    {
        const int open = filter.lastIndexOf('(');
        const QString patterns = open >= 0 && filter.endsWith(')')
                                     ? filter.mid(open + 1, filter.size() - open - 2)
                                     : filter;
        static const QRegularExpression wildcards("[*?\\[]");
        for (const QString &pattern : patterns.split(' ', Qt::SkipEmptyParts)) {
            if (pattern.startsWith("*.") && !pattern.mid(2).contains(wildcards))
                suffixes << pattern.mid(1);
            else
                others << QRegularExpression(
                    QRegularExpression::wildcardToRegularExpression(pattern),
                    QRegularExpression::CaseInsensitiveOption);
        }
    }

    bool matches(const QString &name) const
    {
        return std::any_of(suffixes.begin(), suffixes.end(),
                           [&name](const QString &suffix) {
                               return name.endsWith(suffix, Qt::CaseInsensitive);
                           })
            || std::any_of(others.begin(), others.end(), [&name](const QRegularExpression &rx) {
                   return rx.match(name).hasMatch();
               });
    }

private:
    QStringList suffixes;
    QVector<QRegularExpression> others;
};

namespace {

// Lets through the folders and the files that the selected entry names; the dialog's own
// model lists everything and keeps sorting, in its own order.
class QuickFilter : public QSortFilterProxyModel
{
public:
    explicit QuickFilter(QFileDialog &dialog) : QSortFilterProxyModel(&dialog), filter(QString())
    {
    }

    void setFilter(const QString &entry)
    {
        filter = NameFilter(entry);
        invalidateFilter();
    }

    void sort(int column, Qt::SortOrder order) override { sourceModel()->sort(column, order); }

protected:
    bool filterAcceptsRow(int row, const QModelIndex &parent) const override
    {
        const auto *files = static_cast<const QFileSystemModel *>(sourceModel());
        const QModelIndex index = files->index(row, 0, parent);
        return files->isDir(index) || filter.matches(files->fileName(index));
    }

private:
    NameFilter filter;
};

} // namespace

void listQuickly(QFileDialog &dialog)
{
    auto *quick = new QuickFilter(dialog);
    dialog.setProxyModel(quick);
    auto *files = static_cast<QFileSystemModel *>(quick->sourceModel());
    // Each time the dialog puts an entry's patterns into its model, they move to the filter.
    const auto take = [quick, files](const QString &entry) {
        quick->setFilter(entry);
        files->setNameFilters({});
    };
    QObject::connect(&dialog, &QFileDialog::filterSelected, quick, take);
    take(dialog.selectedNameFilter());
}

void showColumnsWhole(QFileDialog &dialog)
{
    auto *details = dialog.findChild<QTreeView *>("treeView");
    if (!details)
        return;
    // The widest size and date that the list writes, in this locale, with a margin.
    QHeaderView *header = details->header();
    const QFontMetrics metrics(details->font());
    const QLocale locale = QLocale::system();
    const QString widest[] = {
        QString(), locale.formattedDataSize(qint64(1023.99 * 1024 * 1024)), QString(),
        locale.toString(QDateTime(QDate(2026, 12, 28), QTime(23, 58, 58)), QLocale::ShortFormat)};
    int columns = 0;
    for (int section = 0; section < header->count() && section < 4; ++section) {
        if (!widest[section].isEmpty())
            header->resizeSection(section,
                                  std::max(header->sectionSize(section),
                                           metrics.horizontalAdvance(widest[section] + "MM")));
        columns += header->sectionSize(section);
    }
    // Room for the columns beside the list of places, whose width the dialog keeps.
    auto *places = dialog.findChild<QWidget *>("sidebar");
    const int room = columns + (places ? places->sizeHint().width() : 0) + 8 * metrics.height();
    dialog.resize(std::max(dialog.sizeHint().width(), room), dialog.sizeHint().height());
}

// The dialog's order: by name, numbers by their value, case aside; names that differ in
// case alone in a steady order of their own.
class DialogOrder
{
public:
    DialogOrder()
    {
        collator.setNumericMode(true);
        collator.setCaseSensitivity(Qt::CaseInsensitive);
    }
    bool operator()(const QString &a, const QString &b) const
    {
        const int order = collator.compare(a, b);
        return order != 0 ? order < 0 : a < b;
    }

private:
    QCollator collator;
};

// The folder's pictures, in the dialog's order.
static QStringList picturesIn(const QString &folder)
{
    const NameFilter pictures(allImages());
    QStringList names;
    for (const QString &name : QDir(folder).entryList(QDir::Files))
        if (pictures.matches(name))
            names << name;
    std::sort(names.begin(), names.end(), DialogOrder());
    return names;
}

QString neighbourPicture(const QString &folder, const QString &file, int step)
{
    const QStringList names = picturesIn(folder);
    const DialogOrder order;
    const QString current = QFileInfo(file).fileName();
    // The first name past the current one, in the step's direction.
    if (step > 0) {
        const auto next = current.isEmpty()
                              ? names.cbegin()
                              : std::upper_bound(names.cbegin(), names.cend(), current, order);
        return next == names.cend() ? QString() : QDir(folder).filePath(*next);
    }
    const auto after = current.isEmpty()
                           ? names.cend()
                           : std::lower_bound(names.cbegin(), names.cend(), current, order);
    return after == names.cbegin() ? QString() : QDir(folder).filePath(*(after - 1));
}

FolderPlace placeInFolder(const QString &file)
{
    const QFileInfo info(file);
    const QStringList names = picturesIn(info.absolutePath());
    const auto found = std::lower_bound(names.cbegin(), names.cend(), info.fileName(), DialogOrder());
    if (found == names.cend() || *found != info.fileName())
        return FolderPlace();
    return {int(found - names.cbegin()) + 1, int(names.size())};
}
