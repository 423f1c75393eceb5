import {
  ChartColumn,
  ChevronDown,
  LayoutDashboard,
  ScrollText,
  UsersRound,
  type LucideIcon,
} from 'lucide-react';
import { memo } from 'react';
import type { ModeKey } from '../logic/types';
import {
  MODE_CATALOGUE,
  MODE_GROUPS,
  VIEW_LABELS,
  type ExpandedGroups,
  type GroupKey,
  type ViewKey,
} from './catalogue';

interface SidebarProps {
  mode: ModeKey;
  expanded: ExpandedGroups;
  onSelectMode: (mode: ModeKey) => void;
  onToggleGroup: (group: GroupKey) => void;
  /** The content area's view; without a handler the sidebar offers modes only. */
  view?: ViewKey;
  onSelectView?: (view: ViewKey) => void;
}

const VIEW_ICONS: Readonly<Record<ViewKey, LucideIcon>> = {
  dashboard: LayoutDashboard,
  session: ScrollText,
  compare: UsersRound,
};

/** The views of the content area, above the modes they all follow. */
function ViewNav({ view, onSelectView }: { view: ViewKey; onSelectView: (view: ViewKey) => void }) {
  return (
    <nav className="view-nav" aria-label="Vues">
      <p className="side-label">VUES</p>
      {VIEW_LABELS.map(({ key, label }) => {
        const Icon = VIEW_ICONS[key];
        return (
          <button
            type="button"
            key={key}
            className={key === view ? 'view-button active' : 'view-button'}
            aria-current={key === view ? 'page' : undefined}
            onClick={() => onSelectView(key)}
          >
            <Icon size={18} />
            {label}
          </button>
        );
      })}
    </nav>
  );
}

interface ModeButtonProps {
  mode: ModeKey;
  label: string;
  icon: LucideIcon;
  iconSize: number;
  active: boolean;
  onSelectMode: (mode: ModeKey) => void;
}

/** Memoised: a mode switch redraws the button it leaves and the one it selects, no other. */
const ModeButton = memo(function ModeButton({
  mode,
  label,
  icon: Icon,
  iconSize,
  active,
  onSelectMode,
}: ModeButtonProps) {
  return (
    <button
      type="button"
      className={active ? 'mode-button active' : 'mode-button'}
      aria-current={active ? 'true' : undefined}
      onClick={() => onSelectMode(mode)}
    >
      <Icon size={iconSize} />
      {label}
    </button>
  );
});

export const Sidebar = memo(function Sidebar({
  mode,
  expanded,
  onSelectMode,
  onToggleGroup,
  view,
  onSelectView,
}: SidebarProps) {
  return (
    <aside className="sidebar">
      {onSelectView && <ViewNav view={view ?? 'dashboard'} onSelectView={onSelectView} />}
      <p className="side-label">MODES DE JEU</p>
      <ModeButton
        mode="all"
        label="Vue globale"
        icon={ChartColumn}
        iconSize={18}
        active={mode === 'all'}
        onSelectMode={onSelectMode}
      />
      {MODE_GROUPS.map((group) => {
        const open = expanded[group.key];
        const GroupIcon = group.icon;
        return (
          <div className="mode-section" key={group.key}>
            <button
              type="button"
              className="mode-section-trigger"
              aria-expanded={open}
              onClick={() => onToggleGroup(group.key)}
            >
              <GroupIcon size={17} />
              <span>{group.label}</span>
              <ChevronDown size={15} className={open ? 'chevron open' : 'chevron'} />
            </button>
            {open && (
              <div className="mode-children">
                {group.modes.map((key) => (
                  <ModeButton
                    key={key}
                    mode={key}
                    label={MODE_CATALOGUE[key].label}
                    icon={MODE_CATALOGUE[key].icon}
                    iconSize={16}
                    active={mode === key}
                    onSelectMode={onSelectMode}
                  />
                ))}
              </div>
            )}
          </div>
        );
      })}
    </aside>
  );
});
