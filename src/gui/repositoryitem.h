#ifndef REPOSITORYITEM_H
#define REPOSITORYITEM_H

#include <common/repository.h>

#include <QSet>
#include <QTreeWidgetItem>

// A row of the settings dialog's repository tree: one repository, or a
// group of them.
class RepositoryItem : public QTreeWidgetItem
{
public:
    explicit RepositoryItem(const QString &label);
    explicit RepositoryItem(const Karvo::Repository &repository);

    QVariant data(int column, int role) const override;
    void setData(int column, int role, const QVariant &value) override;

    Karvo::Repository repository() const;
    void setRepository(const Karvo::Repository &repository);

    QSet<Karvo::Repository> repositories() const;

private:
    Karvo::Repository m_repository;
};

#endif // REPOSITORYITEM_H
