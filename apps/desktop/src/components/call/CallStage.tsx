import { createContext, useContext, type MouseEvent as ReactMouseEvent } from "react";
import { gridClassFor } from "../../lib/call/layout";
import type { CallTileModel } from "../../lib/call/tiles";
import type { CallMode } from "../../lib/call/engine/state";
import { useCall } from "../../providers/CallProvider";
import { ParticipantTile } from "./ParticipantTile";
import { ScreenShareView } from "./ScreenShareView";

/** What a right-click on a tile opens; given by the call view to every tile it draws. */
export const TileContextMenu = createContext<((tile: CallTileModel, event: ReactMouseEvent) => void) | null>(
  null,
);

export interface CallTileViewProps {
  tile: CallTileModel;
  activeSpeakers: ReadonlySet<string>;
  e2ee: boolean;
  size?: "default" | "small";
  focused?: boolean;
  onClick?: () => void;
}

export function CallTileView({ tile, activeSpeakers, e2ee, size, focused, onClick }: CallTileViewProps) {
  const menu = useContext(TileContextMenu);
  const { remoteScreenShares } = useCall();
  const onContextMenu = menu ? (event: ReactMouseEvent) => menu(tile, event) : undefined;
  if (tile.remoteSharing) {
    const share = remoteScreenShares.find((s) => s.participantId === tile.userId);
    const name = tile.displayName.replace(/ · Bildschirm$/, "");
    return (
      <div className="h-full" onContextMenu={onContextMenu}>
        {share ? (
          <ScreenShareView share={share} avatarUrl={tile.avatarUrl} displayName={name} />
        ) : (
          <div className="h-full min-h-[120px] rounded-[14px] border border-line" />
        )}
      </div>
    );
  }
  if (tile.kind === "screen") {
    // Screen tiles are drawn by the screen-share view; the own share shows as a live marker.
    return (
      <div
        onClick={onClick}
        className={`flex h-full min-h-[120px] flex-col items-center justify-center rounded-[14px] border border-emerald-500/50 bg-emerald-500/10 text-sm ${onClick ? "cursor-pointer" : ""}`}
      >
        <span className="text-xs font-semibold uppercase text-emerald-500" data-testid="own-share-tile">
          Live
        </span>
        <span className="truncate">{tile.displayName}</span>
      </div>
    );
  }
  return (
    <ParticipantTile
      userId={tile.userId}
      displayName={tile.displayName}
      avatarUrl={tile.avatarUrl}
      me={tile.self}
      muted={tile.muted}
      deafened={tile.deafened}
      speaking={activeSpeakers.has(tile.userId)}
      video={tile.video}
      videoTrack={tile.videoTrack}
      e2ee={e2ee}
      size={size}
      focused={focused}
      onClick={onClick}
      onContextMenu={onContextMenu}
    />
  );
}

export interface CallStageProps {
  tiles: readonly CallTileModel[];
  mode: CallMode;
  focusedId: string | null;
  activeSpeakers: ReadonlySet<string>;
  e2ee: boolean;
  onFocusTile: (id: string, fromGrid: boolean) => void;
}

/** The grid of every tile, or in the focus layout one big tile over a strip of the others. */
export function CallStage({ tiles, mode, focusedId, activeSpeakers, e2ee, onFocusTile }: CallStageProps) {
  const speaker = tiles.find((t) => t.id === focusedId) ?? tiles[0];
  if (mode === "focus" && speaker) {
    return (
      <div className="flex h-full flex-col gap-2" data-layout="focus">
        <div className="min-h-0 flex-1">
          <CallTileView tile={speaker} activeSpeakers={activeSpeakers} e2ee={e2ee} focused />
        </div>
        <div className="flex h-[180px] shrink-0 gap-2 overflow-x-auto">
          {tiles
            .filter((t) => t.id !== speaker.id)
            .map((t) => (
              <div key={t.id} className="w-[240px] shrink-0">
                <CallTileView
                  tile={t}
                  activeSpeakers={activeSpeakers}
                  e2ee={e2ee}
                  size="small"
                  onClick={() => onFocusTile(t.id, false)}
                />
              </div>
            ))}
        </div>
      </div>
    );
  }
  return (
    <div className={`grid h-full gap-2 ${gridClassFor(tiles.length)}`} data-layout="grid">
      {tiles.map((t) => (
        <CallTileView
          key={t.id}
          tile={t}
          activeSpeakers={activeSpeakers}
          e2ee={e2ee}
          onClick={() => onFocusTile(t.id, true)}
        />
      ))}
    </div>
  );
}
