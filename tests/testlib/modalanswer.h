#ifndef MODALANSWER_H
#define MODALANSWER_H

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace KarvoTest {

// Answers the next modal widget of type T once it is the active one:
// checks every 10 ms until it comes, then calls `answer` with it once. The
// returned timer belongs to the context, or to the caller without one.
template <typename T>
QTimer *answerModal(QObject *context, std::function<void(T *)> answer)
{
    auto *timer = new QTimer(context);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, answer = std::move(answer)] {
        T *widget = qobject_cast<T *>(QApplication::activeModalWidget());
        if (!widget)
            return;
        timer->stop();
        answer(widget);
    });
    timer->start();
    return timer;
}

} // namespace KarvoTest

#endif // MODALANSWER_H
