/*
 * Fills a calculator by hand, so that code reading its result can be tested with results of the
 * test's choosing.
 */
#ifndef WRITTENRESULT_H
#define WRITTENRESULT_H

#include <components/calculatorbase.h>
#include <components/component.h>

#include <utility>

namespace KarvoTest {

// A calculator whose result and error a test writes directly.
template <typename Calculator>
class WrittenResult : public Calculator
{
public:
    // The error comes first; the remaining arguments go on to the calculator's own constructor.
    template <typename... Arguments>
    explicit WrittenResult(const QString &error, Arguments &&...arguments)
        : Calculator(std::forward<Arguments>(arguments)...)
    {
        this->m_errorText = error;
    }

    void add(Karvo::Component *component, Karvo::CalculatorBase::Resolution resolution,
        const QString &referenced = QString())
    {
        // A component chosen by the user is appended without a recorded resolution, and its
        // referenced name is then ignored.
        if (resolution != Karvo::CalculatorBase::ChosenByUser)
            this->insertResolution(component, resolution, referenced);
        this->appendResolved(component);
    }
};

} // namespace KarvoTest

#endif // WRITTENRESULT_H
