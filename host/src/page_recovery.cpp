// The window's rule for a page whose process died or stopped answering
// (page_recovery.h): reload, and give up after repeated quick deaths.
#include "page_recovery.h"

namespace falavo {

// Counts a death within kQuickDeath of the last reload as a failed reload, and any later death
// starts the count over at 0. With reloads at 0 s, 5 s and 12 s and deaths at 5 s, 12 s and 20 s,
// the count goes 1, 2, 3, and the third death gives up. The first death has no last reload, so it
// always reloads.
PageRecovery::Step PageRecovery::on_page_gone(Clock::time_point now) {
  // A page that is gone no longer runs an unresponsive clock.
  unresponsive_since_.reset();
  const bool quick = last_reload_ && now - *last_reload_ < kQuickDeath;
  failed_reloads_ = quick ? failed_reloads_ + 1 : 0;
  // Giving up leaves last_reload_ unchanged; only reset() clears it.
  if (failed_reloads_ >= kFailedReloadsToGiveUp) return Step::give_up;
  last_reload_ = now;
  return Step::reload;
}

void PageRecovery::reset() {
  last_reload_.reset();
  failed_reloads_ = 0;
  unresponsive_since_.reset();
}

void PageRecovery::on_responsive_changed(bool responsive, Clock::time_point now) {
  if (responsive) {
    unresponsive_since_.reset();
  } else if (!unresponsive_since_) {
    unresponsive_since_ = now;
  }
}

bool PageRecovery::unresponsive_too_long(Clock::time_point now) const {
  // The comparison is strict, so a page silent for exactly 10 s is not yet too long.
  return unresponsive_since_ && now - *unresponsive_since_ > kUnresponsiveLimit;
}

std::string page_gone_log_line(PageEnd why, PageRecovery::Step step, std::string_view url) {
  std::string line = "[page] the web process ";
  switch (why) {
    case PageEnd::crashed:
      line += "crashed";
      break;
    case PageEnd::memory_limit:
      line += "went over its memory limit";
      break;
    case PageEnd::stopped_answering:
      // This text names 10 s, the value of kUnresponsiveLimit.
      line += "stopped answering for more than 10 s and was ended";
      break;
  }
  if (step == PageRecovery::Step::reload) {
    line += "; loading the page again at ";
    line += url;
  } else {
    // On giving up, the line names no URL.
    line += " soon after each of the last reloads; giving up and showing a message";
  }
  return line;
}

RecoveryMessage recovery_message(std::string_view lang) {
  if (lang == "en") {
    return {"The page in this window stopped working several times in a row and could not be shown again. "
            "Your answers so far are saved.",
            "Try again", "Quit"};
  }
  if (lang == "fr") {
    return {"La page de cette fenêtre a cessé de fonctionner plusieurs fois de suite et n’a pas pu être "
            "affichée à nouveau. Tes réponses jusqu’ici sont enregistrées.",
            "Réessayer", "Quitter"};
  }
  if (lang == "it") {
    return {"La pagina di questa finestra ha smesso di funzionare più volte di seguito e non è stato possibile "
            "mostrarla di nuovo. Le tue risposte finora sono salvate.",
            "Riprova", "Esci"};
  }
  // Every other language, an empty one included, gets German.
  return {"Die Seite in diesem Fenster ist mehrmals hintereinander ausgefallen und ließ sich nicht wieder "
          "anzeigen. Deine bisherigen Antworten sind gespeichert.",
          "Erneut versuchen", "Beenden"};
}

}  // namespace falavo
