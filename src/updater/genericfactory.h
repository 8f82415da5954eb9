#ifndef GENERICFACTORY_H
#define GENERICFACTORY_H

#include <QHash>

// A registry of creator functions by key. The caller owns what create()
// returns.
template <typename BASE, typename IDENTIFIER, typename... ARGUMENTS>
class GenericFactory
{
public:
    using FactoryFunction = BASE *(*)(ARGUMENTS...);

    virtual ~GenericFactory() = default;

    template <typename T>
    void registerProduct(const IDENTIFIER &id)
    {
        m_hash.insert(id, &GenericFactory::create<T>);
    }

    template <typename T>
    static BASE *create(ARGUMENTS... args)
    {
        return new T(args...);
    }

    BASE *create(const IDENTIFIER &id, ARGUMENTS... args) const
    {
        const auto it = m_hash.constFind(id);
        return it == m_hash.constEnd() ? nullptr : (*it.value())(args...);
    }

    bool isRegistered(const IDENTIFIER &id) const
    {
        return m_hash.contains(id);
    }

protected:
    GenericFactory() = default;

private:
    Q_DISABLE_COPY(GenericFactory)

    QHash<IDENTIFIER, FactoryFunction> m_hash;
};

#endif // GENERICFACTORY_H
