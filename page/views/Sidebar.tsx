import { ChartColumn, ChevronDown, type LucideIcon } from 'lucide-react';
import { memo } from 'react';
import type { ModeKey } from '../logic/types';
import { MODE_CATALOGUE, MODE_GROUPS, type ExpandedGroups, type GroupKey } from './catalogue';

interface SidebarProps {
  mode: ModeKey;
  expanded: ExpandedGroups;
  onSelectMode: (mode: ModeKey) => void;
  onToggleGroup: (group: GroupKey) => void;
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
}: SidebarProps) {
  return (
    <aside className="sidebar">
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
