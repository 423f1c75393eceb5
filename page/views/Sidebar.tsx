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
import { NOT_GIVEN_NOTE, NOT_GIVEN_TITLE } from './sourceTexts';

interface SidebarProps {
  mode: ModeKey;
  expanded: ExpandedGroups;
  onSelectMode: (mode: ModeKey) => void;
  onToggleGroup: (group: GroupKey) => void;
  /** The content area's view; without a handler the sidebar offers modes only. */
  view?: ViewKey;
  onSelectView?: (view: ViewKey) => void;
  /** Modes the source in force does not give, marked as such rather than shown as zeros. */
  notGiven?: ReadonlySet<ModeKey>;
}

const NOTHING_MISSING: ReadonlySet<ModeKey> = new Set();

/**
 * Said of a mode, or of a group of them, that the source in force does not give: a line under a
 * group's name; a mode's own button, too narrow for it, says it to assistive technology.
 */
function NotGivenNote({ visible }: { visible: boolean }) {
  return (
    <small className={visible ? 'mode-note' : 'mode-note visually-hidden'} title={NOT_GIVEN_TITLE}>
      {NOT_GIVEN_NOTE}
    </small>
  );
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
  notGiven?: boolean;
  onSelectMode: (mode: ModeKey) => void;
}

/** Memoised: a mode switch redraws the button it leaves and the one it selects, no other. */
const ModeButton = memo(function ModeButton({
  mode,
  label,
  icon: Icon,
  iconSize,
  active,
  notGiven = false,
  onSelectMode,
}: ModeButtonProps) {
  const classes = ['mode-button', active && 'active', notGiven && 'not-given'];
  return (
    <button
      type="button"
      className={classes.filter(Boolean).join(' ')}
      aria-current={active ? 'true' : undefined}
      onClick={() => onSelectMode(mode)}
    >
      <Icon size={iconSize} />
      {label}
      {notGiven && <NotGivenNote visible={false} />}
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
  notGiven = NOTHING_MISSING,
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
        const groupNotGiven = group.modes.every((key) => notGiven.has(key));
        return (
          <div className="mode-section" key={group.key}>
            <button
              type="button"
              className="mode-section-trigger"
              aria-expanded={open}
              onClick={() => onToggleGroup(group.key)}
            >
              <GroupIcon size={17} />
              <span>
                {group.label}
                {groupNotGiven && <NotGivenNote visible />}
              </span>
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
                    notGiven={notGiven.has(key)}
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
