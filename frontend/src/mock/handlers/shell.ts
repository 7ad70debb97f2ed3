// The mock engine's answers for the shell's own commands.
import * as F from "../fixtures";
import type { MockState } from "../state";
import { engineError, type Handlers } from "../shared";

const answerNull = () => null;

export const shellAnswers = (state: MockState): Handlers => ({
  home_dir: () => F.HOME,
  logs_folder: () => "~/.local/state/com.quenmarrow.quindle/logs",
  fda_status: () => state.fda,
  fda_open_settings: () => ((state.fda = true), null),
  reveal_in_finder: (a) => (state.node(a), null),
  quick_look: (a) => (state.node(a), null),
  remove_unavailable_simulators: () => "Removed 3 unavailable simulators.",
  menu_bar_set: answerNull,
  menu_bar_action: answerNull,
  login_item_get: () => state.loginItem,
  login_item_set: (a) => ((state.loginItem = Boolean(a.enabled)), null),
  mac_model: () => "MacBook Pro (14-inch, 2023)",
  open_settings_window: () => {
    throw engineError("The mock engine has no windows.");
  },
});
