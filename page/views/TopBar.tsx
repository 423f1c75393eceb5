import {
  ChevronDown,
  LoaderCircle,
  Minus,
  Plus,
  RefreshCw,
  Settings,
  Square,
  Trash2,
  Users,
  X,
} from 'lucide-react';
import { memo, useRef, type MouseEvent } from 'react';
import type { Profile } from '../logic/types';
import { closeWindow, minimizeWindow, startDragging, toggleMaximizeWindow } from '../logic/window';
import logoUrl from '../assets/velkor-logo.svg';

const CONTROLS_THAT_KEEP_THE_PRESS = 'button, input, select, a';

/** Any press on the bar that is not on a control drags the window (inside the host). */
function dragFromBar(event: MouseEvent<HTMLElement>): void {
  const target = event.target;
  if (target instanceof Element && target.closest(CONTROLS_THAT_KEEP_THE_PRESS)) return;
  void startDragging();
}

interface TopBarProps {
  profiles: readonly Profile[];
  selectedProfile: Profile | null;
  busy: boolean;
  menuOpen: boolean;
  onToggleMenu: () => void;
  onSelectProfile: (id: string) => void;
  onDeleteProfile: (id: string) => void;
  onAddFromMenu: () => void;
  onOpenAddProfile: () => void;
  onRefresh: () => void;
  onOpenSettings: () => void;
}

/** Memoised: a mode or period switch leaves every one of its props as it was. */
export const TopBar = memo(function TopBar(props: TopBarProps) {
  const { selectedProfile, busy } = props;
  return (
    <header className="topbar" data-velkor-drag-region="" onMouseDown={dragFromBar}>
      <div className="brand">
        <div className="brand-mark">
          <img src={logoUrl} alt="Logo Velkor" />
        </div>
        <span>
          Vel<span>kor</span>
        </span>
      </div>
      <ProfileSwitcher {...props} />
      <div className="top-actions">
        <button type="button" className="outline-btn" onClick={props.onOpenAddProfile}>
          <Plus size={17} />
          Ajouter
        </button>
        <button
          type="button"
          className="primary-btn"
          disabled={selectedProfile === null || busy}
          onClick={props.onRefresh}
        >
          {busy ? <LoaderCircle size={17} className="spin" /> : <RefreshCw size={17} />}
          Rafraîchir
        </button>
        <button
          type="button"
          className="icon-btn"
          aria-label="Réglages"
          onClick={props.onOpenSettings}
        >
          <Settings size={19} />
        </button>
      </div>
      <WindowControls />
    </header>
  );
});

function ProfileSwitcher({
  profiles,
  selectedProfile,
  menuOpen,
  onToggleMenu,
  onSelectProfile,
  onDeleteProfile,
  onAddFromMenu,
}: TopBarProps) {
  const trigger = useRef<HTMLButtonElement>(null);
  // Every entry of the menu closes it; focus goes back to the trigger rather than being lost
  // with the entry, and a dialog opened from the menu hands it back there.
  const fromMenu = (action: () => void) => () => {
    trigger.current?.focus();
    action();
  };
  return (
    <div className="profile-switcher">
      <button
        ref={trigger}
        type="button"
        className="profile-trigger"
        aria-expanded={menuOpen}
        onClick={onToggleMenu}
      >
        <Users size={16} />
        <span>{selectedProfile ? selectedProfile.epicName : 'Choisir un profil'}</span>
        <ChevronDown size={16} />
      </button>
      {menuOpen && (
        <div className="profile-menu">
          {profiles.length === 0 ? (
            <p>Aucun profil</p>
          ) : (
            profiles.map((profile) => (
              <div className="profile-row" key={profile.id}>
                <button
                  type="button"
                  className={
                    profile.id === selectedProfile?.id ? 'profile-name active' : 'profile-name'
                  }
                  title={profile.epicName}
                  aria-current={profile.id === selectedProfile?.id ? 'true' : undefined}
                  onClick={fromMenu(() => onSelectProfile(profile.id))}
                >
                  {profile.epicName}
                </button>
                <button
                  type="button"
                  className="delete-profile"
                  aria-label={`Supprimer ${profile.epicName}`}
                  onClick={fromMenu(() => onDeleteProfile(profile.id))}
                >
                  <Trash2 size={15} />
                </button>
              </div>
            ))
          )}
          <button type="button" className="profile-add" onClick={fromMenu(onAddFromMenu)}>
            <Plus size={15} />
            Ajouter un profil
          </button>
        </div>
      )}
    </div>
  );
}

/** A window button must never start a drag, and a refused operation is not the user's concern. */
function windowButton(operation: () => Promise<void>) {
  return {
    onMouseDown: (event: MouseEvent) => event.stopPropagation(),
    onClick: (event: MouseEvent) => {
      event.preventDefault();
      event.stopPropagation();
      void operation();
    },
  };
}

function WindowControls() {
  return (
    <div className="window-controls" role="group" aria-label="Contrôles de fenêtre">
      <button type="button" aria-label="Réduire" {...windowButton(minimizeWindow)}>
        <Minus size={17} />
      </button>
      <button type="button" aria-label="Agrandir" {...windowButton(toggleMaximizeWindow)}>
        <Square size={13} />
      </button>
      <button
        type="button"
        className="window-close"
        aria-label="Fermer"
        {...windowButton(closeWindow)}
      >
        <X size={17} />
      </button>
    </div>
  );
}
