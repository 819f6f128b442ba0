/*
 * Turns the protection's fallback warning into one warning box per run. The callback may run on
 * any thread, so it only builds the text and queues the box onto the application object's thread.
 */
#include "windows/ProtectionNotice.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <atomic>
#include <string>

#include "platform/MachineProtection.h"

namespace kelvo {

namespace {

// The warning names the key and the reason; the operator learns what it means and whom to tell.
std::string NoticeText(const std::string& Warning) {
  return "Gizli bilgiler (parolalar, kayitli oturum) makine anahtari olmadan korunuyor. Bu koruma daha "
         "zayiftir ve kelvo grubunun diger kullanicilari bu kullanicinin kaydettiklerini acamaz.\n\n"
         "Neden: " +
         Warning +
         "\n\nSistem yoneticisine bildirin: bu kullanici kelvo grubunda olmali; anahtarin sahibi root, grubu "
         "kelvo, izinleri 0640 olmali (paketi yeniden kurmak anahtari duzeltir).";
}

}  // namespace

void InstallProtectionFallbackNotice(std::shared_ptr<IDialogs> Dialogs) {
  auto Shown = std::make_shared<std::atomic<bool>>(false);
  platform::SetProtectionFallbackNotice([Dialogs, Shown](const std::string& Warning) {
    QCoreApplication* App = QCoreApplication::instance();
    // Without an application object there is nothing to show on; this check comes before the
    // exchange, so such a warning does not use up the single box.
    if (!App || Shown->exchange(true)) return;
    const std::string Text = NoticeText(Warning);
    QMetaObject::invokeMethod(
        App, [Dialogs, Text] { Dialogs->Warning(nullptr, Text); }, Qt::QueuedConnection);
  });
}

}  // namespace kelvo
