// The shell's pages in navigation order: the page id is also the text key of
// its label and title.
import { Activity, Cog, ListTree, Orbit, Radio, RadioTower, type LucideIcon } from 'lucide-react';
import type { ControllerState } from '../../controller/state';
import { canManageRadio } from '../../controller/derived';

export type ShellPage = { id: string; icon: LucideIcon; shown: (state: ControllerState) => boolean };

const always = () => true;

export const SHELL_PAGES: readonly ShellPage[] = [
  { id: 'communications', icon: RadioTower, shown: always },
  { id: 'joined_networks', icon: ListTree, shown: always },
  { id: 'operation', icon: Orbit, shown: always },
  { id: 'radio', icon: Radio, shown: canManageRadio },
  { id: 'settings', icon: Cog, shown: always },
  { id: 'diagnostics', icon: Activity, shown: always },
];
