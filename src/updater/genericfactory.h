#ifndef GENERICFACTORY_H
#define GENERICFACTORY_H

#include <QHash>

#include <utility>

// A registry of creator functions by key; each creator builds a new product
// from the same argument list.
template <typename Base, typename Key, typename... Args>
class GenericFactory
{
public:
    virtual ~GenericFactory() = default;

    using Creator = Base *(*)(Args...);

    template <typename T>
    void registerProduct(const Key &key)
    {
        m_creators.insert(key, &GenericFactory::create<T>);
    }

    template <typename T>
    static Base *create(Args... args)
    {
        return new T(std::forward<Args>(args)...);
    }

    // The caller owns the result; null for an unregistered key.
    Base *create(const Key &key, Args... args) const
    {
        const Creator creator = m_creators.value(key);
        return creator ? creator(std::forward<Args>(args)...) : nullptr;
    }

    bool isRegistered(const Key &key) const
    {
        return m_creators.contains(key);
    }

    // Every registered key, in no particular order.
    QList<Key> keys() const
    {
        return m_creators.keys();
    }

protected:
    GenericFactory() = default;

private:
    QHash<Key, Creator> m_creators;
};

#endif // GENERICFACTORY_H
