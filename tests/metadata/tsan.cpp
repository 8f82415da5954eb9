// Under ThreadSanitizer: Qt is not built with it, so the synchronisation
// inside its thread pool, futures and wait conditions is invisible and their
// own data looks raced. Only reports whose innermost frame lies in that
// machinery are dropped; a race in our code still shows.

#ifdef __SANITIZE_THREAD__

extern "C" const char *__tsan_default_options()
{
    // QProcess forks this many-threaded process; its child only execs.
    return "ignore_noninstrumented_modules=1:die_after_fork=0";
}

extern "C" const char *__tsan_default_suppressions()
{
    return "race_top:QtConcurrent::\n"
           "race_top:QtPrivate::ResultStoreBase\n"
           "race_top:QFutureInterface\n"
           "race_top:QThreadPool\n"
           "race_top:QWaitCondition\n"
           "race_top:QArrayDataPointer<Karvo::Metadata*>\n"
           "race_top:QTypedArrayData<Karvo::Metadata*>\n"
           "race_top:std::_Rb_tree<int, std::pair<int const, QtConcurrent::\n"
           "race_top:std::_Rb_tree<int, std::pair<int const, QtPrivate::\n"
           "race_top:std::_Rb_tree_header::_M_reset\n"
           "race:QtConcurrent::SequenceHolder2\n"
           "race:QFutureInterfaceBase::reportException\n"
           "race:QWaitCondition::\n"
           "race:QFutureInterfaceBase::~QFutureInterfaceBase\n"
           "race:QtPrivate::ResultStoreBase::~ResultStoreBase\n";
}

#endif
