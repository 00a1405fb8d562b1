/*
 * Runs a task on a new pthread with a chosen stack size, names the thread, and blocks until the
 * task ends. The Job and the task live in the caller's frame, which only works because the thread
 * is always joined before returning.
 */
#include "app/context_thread.hpp"

#include <pthread.h>

#include <string>

#include "shell/fatal.hpp"

namespace quorvin::app {

namespace {

struct Job {
  const char* name;
  const std::function<void()>* task;
};

void* thread_main(void* argument) {
  const auto* job = static_cast<const Job*>(argument);
  shell::set_current_thread_name(job->name);
  (*job->task)();
  return nullptr;
}

}  // namespace

bool run_on_thread_with_stack(std::size_t stack_bytes, const char* thread_name,
                              const std::function<void()>& task) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  if (pthread_attr_setstacksize(&attributes, stack_bytes) != 0) {
    pthread_attr_destroy(&attributes);
    return false;
  }
  Job job{thread_name, &task};
  pthread_t thread{};
  const int created = pthread_create(&thread, &attributes, thread_main, &job);
  // The attributes are no longer needed once pthread_create has run, whether or not it succeeded.
  pthread_attr_destroy(&attributes);
  if (created != 0) return false;
  // A failed join is fatal rather than false, because the task has already started and job lives
  // in this frame.
  if (pthread_join(thread, nullptr) != 0) shell::fatal("cannot join the context thread");
  return true;
}

}  // namespace quorvin::app
