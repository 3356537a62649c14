/* A module for tests/scripts/pe_check_test.py, built with and without the
   project's hardening: one function that -fstack-protector-strong guards (it has a
   local array that it hands on) and that _FORTIFY_SOURCE turns into a
   call of libssp's checked memcpy (the copy's size is known only when it
   runs), and, where PLYX_PLANT_SEH_FRAME is defined (i386), one that puts
   an exception handler frame on the thread's list at fs:[0], as code
   using structured exception handling does. */
#include <string.h>

__declspec(dllexport) int PlantedCopy(const char* text, int (*use)(const char*)) {
  char buffer[64];
  memcpy(buffer, text, strlen(text) + 1);
  return use(buffer);
}

#ifdef PLYX_PLANT_SEH_FRAME
struct Frame {
  struct Frame* next;
  void* handler;
};

static int __cdecl Handler(void* record, void* frame, void* context, void* dispatcher) {
  (void)record;
  (void)frame;
  (void)context;
  (void)dispatcher;
  return 1; /* ExceptionContinueSearch */
}

__declspec(dllexport) int PlantedGuardedCall(int (*call)(void)) {
  struct Frame frame;
  frame.handler = (void*)Handler;
  __asm__ volatile("movl %%fs:0, %%eax\n\tmovl %%eax, %0\n\tmovl %1, %%fs:0" : "=m"(frame.next) : "r"(&frame) : "eax");
  const int result = call();
  __asm__ volatile("movl %0, %%eax\n\tmovl %%eax, %%fs:0" : : "m"(frame.next) : "eax");
  return result;
}
#endif
