import type { LucideIcon } from 'lucide-react';

interface IconButtonProps {
  icon: LucideIcon;
  label: string;
  /** The dialog's main action stands out; the others are outlined. */
  primary?: boolean;
  disabled?: boolean;
  onClick?: () => void;
}

/** A dialog's action: its icon, then its name. */
export function IconButton({
  icon: Icon,
  label,
  primary = false,
  disabled,
  onClick,
}: IconButtonProps) {
  return (
    <button
      type="button"
      className={primary ? 'primary-btn' : 'outline-btn'}
      disabled={disabled}
      onClick={onClick}
    >
      <Icon size={15} />
      {label}
    </button>
  );
}

/** What the last file action did, read out as it changes; nothing while there is nothing to say. */
export function TransferStatus({ text }: { text: string }) {
  return (
    text && (
      <p className="transfer-status" role="status">
        {text}
      </p>
    )
  );
}
