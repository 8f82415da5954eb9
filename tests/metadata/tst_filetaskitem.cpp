/*
 * Checks the value semantics of the task item and result types, which keep their data as QVariants
 * looked up by integer role. The tests go from single lookups, through copying, to an item nested
 * inside a result and read back out. The last two cover the Qt meta-type side: lookup of types by
 * name and the streamed form of the error enum. Each slot builds its own objects, so none depends
 * on another having run first.
 */
#include "testregistry.h"

#include <metadata/abstractfiletask.h>
#include <metadata/filetaskresult.h>
#include <metadata/joberror.h>

#include <QDataStream>
#include <QTest>

class TstFileTaskItem : public QObject
{
    Q_OBJECT

private slots:
    void absentRoleIsEmpty()
    {
        const Karvo::FileTaskItem item(QStringLiteral("/src"));
        // An invalid variant tells an absent role from one that was stored as an empty string; the
        // conversions below must still yield empty values.
        QVERIFY(!item.value(Karvo::TaskRole::TargetFile).isValid());
        QVERIFY(item.value(Karvo::TaskRole::TargetFile).toString().isEmpty());
        QVERIFY(item.value(Karvo::TaskRole::Checksum).toByteArray().isEmpty());
        QCOMPARE(item.source(), QStringLiteral("/src"));

        const Karvo::FileTaskResult result;
        QVERIFY(result.value(Karvo::TaskRole::TargetFile).toString().isEmpty());
        // QVariant::value<T>() returns a default-constructed item when none is stored, so the
        // chained lookup has an object to query.
        QVERIFY(!result.value(Karvo::TaskRole::TaskItem).value<Karvo::FileTaskItem>()
            .value(Karvo::TaskRole::SourceFile).isValid());
    }

    void copiesAreIndependent()
    {
        Karvo::FileTaskItem item(QStringLiteral("/src"), QStringLiteral("/dst"));
        Karvo::FileTaskItem copy = item;
        // Writing to the copy must not reach the original, even if both share data until then.
        copy.setValue(Karvo::TaskRole::TargetFile, QStringLiteral("/other"));
        QCOMPARE(item.value(Karvo::TaskRole::TargetFile).toString(), QStringLiteral("/dst"));
        QCOMPARE(copy.value(Karvo::TaskRole::TargetFile).toString(), QStringLiteral("/other"));
    }

    void resultCarriesItem()
    {
        QAuthenticator authenticator;
        authenticator.setUser(QStringLiteral("user"));
        authenticator.setPassword(QStringLiteral("secret"));

        Karvo::FileTaskItem item(QStringLiteral("/src"), QStringLiteral("/dst.sha1"));
        item.setValue(Karvo::TaskRole::Name, QStringLiteral("org.example.core"));
        item.setValue(Karvo::TaskRole::DisplayName, QStringLiteral("Core"));
        item.setValue(Karvo::TaskRole::Authenticator, QVariant::fromValue(authenticator));
        item.setValue(Karvo::TaskRole::Checksum, QByteArray("abc"));

        // The result's checksum, 20 bytes of value 1, differs from the item's "abc", so a mix-up
        // between the two levels would show.
        const Karvo::FileTaskResult result(QStringLiteral("/dst.sha1"), QByteArray(20, '\1'), item);
        QCOMPARE(result.value(Karvo::TaskRole::TargetFile).toString(), QStringLiteral("/dst.sha1"));
        QCOMPARE(result.value(Karvo::TaskRole::Checksum).toByteArray(), QByteArray(20, '\1'));

        const auto back = result.value(Karvo::TaskRole::TaskItem).value<Karvo::FileTaskItem>();
        for (int role : { Karvo::TaskRole::Checksum, Karvo::TaskRole::SourceFile,
                 Karvo::TaskRole::TargetFile, Karvo::TaskRole::Name, Karvo::TaskRole::DisplayName }) {
            QCOMPARE(back.value(role), item.value(role));
        }
        const auto carried = back.value(Karvo::TaskRole::Authenticator).value<QAuthenticator>();
        QCOMPARE(carried.user(), QStringLiteral("user"));
        QCOMPARE(carried.password(), QStringLiteral("secret"));
    }

    void metaTypesAreRegisteredByName()
    {
        Karvo::AbstractFileTask::registerMetaTypes();
        // The repeated call checks that registering twice does no harm.
        Karvo::AbstractFileTask::registerMetaTypes();
        for (const char *name : { "Karvo::FileTaskItem", "Karvo::FileTaskResult", "Karvo::TaskException" })
            QVERIFY2(QMetaType::fromName(name).isValid(), name);
    }

    void jobErrorStreamsAsInt32()
    {
        const QMetaType type = QMetaType::fromType<Karvo::JobError>();
        QCOMPARE(QByteArray(type.name()), QByteArray("Karvo::JobError"));

        QByteArray viaMetaType;
        {
            // The inner scope ends the stream before its array is compared.
            QDataStream stream(&viaMetaType, QIODevice::WriteOnly);
            const Karvo::JobError error = Karvo::JobError::DownloadFailed;
            // save() takes an untyped pointer, so the object must really be a JobError.
            QVERIFY(type.save(stream, &error));
        }
        QByteArray viaInt;
        {
            QDataStream stream(&viaInt, QIODevice::WriteOnly);
            // Pins both value and width: 150278 is 0x00024B06, written big-endian by default as 00
            // 02 4B 06.
            stream << qint32(150278);
        }
        QCOMPARE(viaMetaType, viaInt);
    }
};

KARVO_TEST(TstFileTaskItem)
#include "tst_filetaskitem.moc"
