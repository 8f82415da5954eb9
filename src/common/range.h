#ifndef KARVO_RANGE_H
#define KARVO_RANGE_H

// A half-open span [start, end) over an integer type. In memory a range is
// start and end; the binary content stores it as start and length.
template <typename T>
class Range
{
public:
    Range() = default;

    static Range<T> fromStartAndEnd(T start, T end)
    {
        Range<T> r;
        r.m_start = start;
        r.m_end = end;
        return r;
    }

    static Range<T> fromStartAndLength(T start, T length)
    {
        return fromStartAndEnd(start, start + length);
    }

    T start() const { return m_start; }
    T end() const { return m_end; }
    T length() const { return m_end - m_start; }

    Range<T> moved(T offset) const
    {
        return fromStartAndEnd(m_start + offset, m_end + offset);
    }

    friend bool operator==(const Range<T> &lhs, const Range<T> &rhs)
    {
        return lhs.m_start == rhs.m_start && lhs.m_end == rhs.m_end;
    }
    friend bool operator!=(const Range<T> &lhs, const Range<T> &rhs) { return !(lhs == rhs); }

private:
    T m_start = 0;
    T m_end = 0;
};

#endif // KARVO_RANGE_H
