import { ChartColumn, ChevronDown } from 'lucide-react';
import type { ModeKey } from '../logic/types';
import { MODE_CATALOGUE, MODE_GROUPS, type ExpandedGroups, type GroupKey } from './catalogue';

interface SidebarProps {
  mode: ModeKey;
  expanded: ExpandedGroups;
  onSelectMode: (mode: ModeKey) => void;
  onToggleGroup: (group: GroupKey) => void;
}

function activeClass(base: string, active: boolean): string {
  return active ? `${base} active` : base;
}

export function Sidebar({ mode, expanded, onSelectMode, onToggleGroup }: SidebarProps) {
  return (
    <aside className="sidebar">
      <p className="side-label">MODES DE JEU</p>
      <button
        type="button"
        className={activeClass('mode-button', mode === 'all')}
        onClick={() => onSelectMode('all')}
      >
        <ChartColumn size={18} />
        Vue globale
      </button>
      {MODE_GROUPS.map((group) => {
        const open = expanded[group.key];
        const GroupIcon = group.icon;
        return (
          <div className="mode-section" key={group.key}>
            <button
              type="button"
              className="mode-section-trigger"
              onClick={() => onToggleGroup(group.key)}
            >
              <GroupIcon size={17} />
              <span>{group.label}</span>
              <ChevronDown size={15} className={open ? 'chevron open' : 'chevron'} />
            </button>
            {open && (
              <div className="mode-children">
                {group.modes.map((key) => {
                  const { label, icon: ModeIcon } = MODE_CATALOGUE[key];
                  return (
                    <button
                      type="button"
                      key={key}
                      className={activeClass('mode-button', mode === key)}
                      onClick={() => onSelectMode(key)}
                    >
                      <ModeIcon size={16} />
                      {label}
                    </button>
                  );
                })}
              </div>
            )}
          </div>
        );
      })}
    </aside>
  );
}
