// Gives a variable a value for the length of a scope and puts the old value back however the scope
// is left, so that an exception thrown inside cannot leave a mark set. A caller that must know what
// the value was reads it before making the change.
#pragma once

#include <utility>

template <class T>
class TemporaryChange {
 public:
  TemporaryChange(T& variable, T value)
      : mVariable(variable), mOldValue(std::exchange(variable, std::move(value))) {}
  ~TemporaryChange() { mVariable = std::move(mOldValue); }
  TemporaryChange(const TemporaryChange&) = delete;
  TemporaryChange& operator=(const TemporaryChange&) = delete;

 private:
  T& mVariable;
  T mOldValue;
};
