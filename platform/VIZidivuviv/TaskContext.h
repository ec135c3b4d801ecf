#pragma once

namespace VIZidivuviv {

// The store context a background task works in. The data model derives its context
// class from this and hands contexts to the task manager through its context factory
// (OperationsManager::setTaskContextFactory); this library never looks inside.
class TaskContext {
public:
    virtual ~TaskContext() = default;
};

} // namespace VIZidivuviv
