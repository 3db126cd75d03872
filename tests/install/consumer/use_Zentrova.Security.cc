#include <Zentrova/Security/SecurityManager.h>

int main() {
  // No security file: the manager opens with security off and no users.
  Zentrova::Security::SecurityManager manager("/nonexistent/zv-consumer.sec");
  return manager.RegisteredUserCount() == 0 ? 0 : 1;
}
