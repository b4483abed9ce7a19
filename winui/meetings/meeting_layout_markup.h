/*
 * Holds the page's whole visual tree as one XAML string that MeetingLayout::load parses into its
 * root grid. The layout code looks elements up by their x:Name, so renaming an element here means
 * changing those lookups too. Several values here match constants in the code: the 340 and 300
 * side columns match kDirectoryWidth and kChatWidth, and the body's 14 spacing matches
 * panelColumns. The call card's padding of 18 and border of 1 on both sides add up to
 * kCallCardFrame, 38. MeetingStatus's MaxLines="2" sets the status area's height.
 */
#pragma once
// The meetings page's markup: header, contacts card, call card with its
// stage, tiles and toolbar, and the empty chat card.
namespace nativeui {

// The toolbar's five columns, the last 1.4*, 8 apart, are what toolbarColumn assumes. The 26-wide
// device chevrons with a right margin of 5 match chevronsFitTheCorner. Each toolbar button's
// content is a StackPanel ending in its caption TextBlock, as captionOf expects. MediaArea's first
// column starts at 0* and widens only while a screen is shared. GroupsCard shares column 1 with
// CallCard and starts collapsed. The status row sits below the toolbar, so its fixed height keeps
// the buttons still.
inline constexpr char16_t const* kMeetingLayout = uR"(<Grid xmlns="http://schemas.microsoft.com/winfx/2006/xaml/presentation"
      xmlns:x="http://schemas.microsoft.com/winfx/2006/xaml"
      Background="#0B101B" RequestedTheme="Dark" Padding="16,20,16,18" RowSpacing="18">
  <Grid.RowDefinitions><RowDefinition Height="Auto"/><RowDefinition Height="*"/></Grid.RowDefinitions>
  <Grid x:Name="PageHeader">
    <Grid.ColumnDefinitions><ColumnDefinition Width="*"/><ColumnDefinition Width="Auto"/></Grid.ColumnDefinitions>
    <StackPanel Spacing="4">
      <TextBlock x:Name="PageTitle" Text="Toplantılar" FontSize="28" FontWeight="SemiBold" Foreground="#EEF2FC"/>
      <TextBlock x:Name="PageSubtitle" Text="Ekibinizle aynı yerde." FontSize="14" Foreground="#97A2BC" TextWrapping="Wrap"/>
    </StackPanel>
    <Button x:Name="MeetingBell" Grid.Column="1" Width="42" Height="42" Padding="10" Background="#00000000"
            BorderThickness="0" AutomationProperties.Name="Bildirimler">
      <FontIcon Glyph="&#xEA8F;" FontFamily="Segoe Fluent Icons" FontSize="20"/>
    </Button>
  </Grid>
  <Grid x:Name="MeetingBody" Grid.Row="1" ColumnSpacing="14">
    <Grid.ColumnDefinitions>
      <ColumnDefinition x:Name="DirectoryColumn" Width="340"/><ColumnDefinition Width="*"/><ColumnDefinition Width="300"/>
    </Grid.ColumnDefinitions>
    <Border x:Name="DirectoryCard" Background="#111927" BorderBrush="#263247" BorderThickness="1" CornerRadius="12" Padding="18">
      <Grid RowSpacing="12">
        <Grid.RowDefinitions><RowDefinition Height="Auto"/><RowDefinition Height="Auto"/><RowDefinition Height="*"/><RowDefinition Height="Auto"/></Grid.RowDefinitions>
        <Grid x:Name="DirectoryHeader">
          <Grid.ColumnDefinitions><ColumnDefinition Width="*"/><ColumnDefinition Width="Auto"/></Grid.ColumnDefinitions>
          <StackPanel Orientation="Horizontal" Spacing="6">
            <TextBlock Text="Kişiler" FontSize="18" FontWeight="SemiBold" Foreground="#EEF2FC" VerticalAlignment="Center"/>
            <Button x:Name="AddPerson" Width="34" Height="34" Padding="7" AutomationProperties.Name="Kişi ekle">
              <FontIcon Glyph="&#xE710;" FontSize="17"/>
            </Button>
          </StackPanel>
        </Grid>
        <Grid Grid.Row="1">
          <TextBox x:Name="ContactSearch" PlaceholderText="Kişi veya e-posta ara" MinHeight="44" CornerRadius="8" Padding="38,10,12,10"/>
          <FontIcon Glyph="&#xE721;" FontSize="17" Foreground="#97A2BC" HorizontalAlignment="Left" VerticalAlignment="Center"
                    Margin="12,0,0,0" IsHitTestVisible="False"/>
        </Grid>
        <ScrollViewer Grid.Row="2" HorizontalScrollBarVisibility="Disabled">
          <StackPanel x:Name="DirectoryItems" Spacing="14">
            <StackPanel x:Name="ContactsLoading" Spacing="10" Padding="0,18">
              <ProgressRing x:Name="ContactsSpinner" IsActive="True" Width="28" Height="28" HorizontalAlignment="Center"/>
              <TextBlock x:Name="ContactsLoadingText" Text="Kişiler yükleniyor…" FontSize="13" Foreground="#97A2BC" HorizontalAlignment="Center"
                         TextWrapping="Wrap" TextAlignment="Center"/>
              <Button x:Name="RetryContacts" Content="Yeniden dene" Visibility="Collapsed" HorizontalAlignment="Center"/>
            </StackPanel>
            <ListView x:Name="People" CanDragItems="True" SelectionMode="Single" Background="#00000000" MaxHeight="280"/>
            <Border x:Name="DirectoryDivider" Height="1" Background="#263247"/>
            <StackPanel x:Name="GroupArea" Spacing="8">
              <Grid>
                <Grid.ColumnDefinitions><ColumnDefinition Width="*"/><ColumnDefinition Width="Auto"/></Grid.ColumnDefinitions>
                <TextBlock Text="Gruplar" FontSize="18" FontWeight="SemiBold" Foreground="#EEF2FC"/>
                <Button x:Name="AddGroup" Grid.Column="1" Width="34" Height="34" Padding="7" AutomationProperties.Name="Grup oluştur">
                  <FontIcon Glyph="&#xE710;" FontSize="17"/>
                </Button>
              </Grid>
              <TextBlock x:Name="GroupsLoading" Text="Gruplar yükleniyor…" FontSize="13" Foreground="#97A2BC"/>
              <StackPanel x:Name="Groups" Spacing="8"/>
            </StackPanel>
          </StackPanel>
        </ScrollViewer>
        <StackPanel x:Name="DirectoryHint" Grid.Row="3" Orientation="Horizontal" Spacing="8">
          <FontIcon Glyph="&#xE784;" FontSize="14" Foreground="#97A2BC"/>
          <TextBlock Text="Kişileri gruplara sürükleyin" FontSize="11" Foreground="#97A2BC"/>
        </StackPanel>
      </Grid>
    </Border>
    <Border x:Name="GroupsCard" Grid.Column="1" Visibility="Collapsed" Background="#111927" BorderBrush="#263247"
            BorderThickness="1" CornerRadius="12" Padding="18">
      <ScrollViewer x:Name="SeparateGroupsScroll" HorizontalScrollBarVisibility="Disabled"/>
    </Border>
    <Border x:Name="CallCard" Grid.Column="1" Background="#111927" BorderBrush="#263247" BorderThickness="1" CornerRadius="12" Padding="18">
      <Grid RowSpacing="12">
        <Grid.RowDefinitions>
          <RowDefinition Height="Auto"/><RowDefinition Height="*"/><RowDefinition Height="0"/><RowDefinition Height="Auto"/><RowDefinition Height="Auto"/>
        </Grid.RowDefinitions>
        <Grid MinHeight="42">
          <Grid.ColumnDefinitions><ColumnDefinition Width="*"/><ColumnDefinition Width="Auto"/></Grid.ColumnDefinitions>
          <StackPanel x:Name="CallHeading" Orientation="Horizontal" Spacing="12" VerticalAlignment="Center">
            <TextBlock x:Name="RoomTitle" Text="Görüşme alanı" FontSize="22" FontWeight="SemiBold" Foreground="#EEF2FC"
                       TextTrimming="CharacterEllipsis"/>
            <TextBlock x:Name="CallState" Text="Hazır" FontSize="13" Foreground="#42D092" VerticalAlignment="Center"/>
          </StackPanel>
          <StackPanel x:Name="MeetingParticipantsHeader" Grid.Column="1" Orientation="Horizontal" Spacing="12">
            <TextBlock x:Name="MemberCount" Text="0 / 8" FontSize="13" Foreground="#97A2BC" VerticalAlignment="Center"/>
            <TextBlock x:Name="Elapsed" Text="00:00" FontSize="13" Foreground="#97A2BC" VerticalAlignment="Center"
                       MinWidth="40" TextAlignment="Right"/>
          </StackPanel>
        </Grid>
        <Grid x:Name="MediaArea" Grid.Row="1" ColumnSpacing="10">
          <Grid.ColumnDefinitions><ColumnDefinition Width="0*"/><ColumnDefinition Width="*"/></Grid.ColumnDefinitions>
          <Border x:Name="ScreenStage" Visibility="Collapsed" Background="#0D1420" CornerRadius="10" BorderBrush="#283449" BorderThickness="1">
            <Grid>
              <Image x:Name="Hero" Stretch="Uniform"/>
              <Border x:Name="HeroPlaceholder">
                <StackPanel Spacing="16" HorizontalAlignment="Center" VerticalAlignment="Center">
                  <PersonPicture x:Name="HeroAvatar" DisplayName="Halvio" Width="88" Height="88"/>
                  <TextBlock x:Name="EmptyTitle" Text="Birlikte çalışmaya hazır" FontSize="20" FontWeight="SemiBold" Foreground="#EEF2FC" HorizontalAlignment="Center"/>
                  <TextBlock x:Name="EmptyDescription" Text="Gruptan görüşme başlatın veya bir davete katılın." FontSize="12"
                             Foreground="#97A2BC" MaxWidth="260" TextWrapping="Wrap" TextAlignment="Center" HorizontalAlignment="Center"/>
                </StackPanel>
              </Border>
              <Border HorizontalAlignment="Right" VerticalAlignment="Bottom" Margin="8" Padding="8" Background="#C0192830" CornerRadius="7">
                <FontIcon x:Name="HeroMic" Glyph="&#xE720;" FontSize="19" Foreground="#42D092"/>
              </Border>
              <Border HorizontalAlignment="Left" VerticalAlignment="Bottom" Background="#C00D1420" Padding="12,7" CornerRadius="0,8,0,8">
                <TextBlock x:Name="HeroName" Text="Henüz görüşme yok" FontSize="12" Foreground="#EEF2FC"/>
              </Border>
            </Grid>
          </Border>
          <GridView x:Name="VideoTiles" Grid.Column="1" SelectionMode="None" IsItemClickEnabled="False" MaximumRowsOrColumns="4"/>
        </Grid>
        <Grid x:Name="MeetingToolbar" Grid.Row="3" ColumnSpacing="8">
          <Grid.ColumnDefinitions>
            <ColumnDefinition Width="*"/><ColumnDefinition Width="*"/><ColumnDefinition Width="*"/><ColumnDefinition Width="*"/><ColumnDefinition Width="1.4*"/>
          </Grid.ColumnDefinitions>
          <Button x:Name="MicControl" HorizontalAlignment="Stretch" Height="76" Background="#1B2333">
            <StackPanel Spacing="7"><FontIcon Glyph="&#xE720;" FontSize="24"/><TextBlock Text="Mikrofon" FontSize="13" Foreground="#EEF2FC" HorizontalAlignment="Center" TextWrapping="Wrap" TextAlignment="Center"/></StackPanel>
          </Button>
          <Button x:Name="CameraControl" Grid.Column="1" HorizontalAlignment="Stretch" Height="76" Background="#1B2333">
            <StackPanel Spacing="7"><FontIcon Glyph="&#xE714;" FontSize="24"/><TextBlock Text="Kamera" FontSize="13" Foreground="#EEF2FC" HorizontalAlignment="Center" TextWrapping="Wrap" TextAlignment="Center"/></StackPanel>
          </Button>
          <Button x:Name="ScreenControl" Grid.Column="2" HorizontalAlignment="Stretch" Height="76" Background="#1B2333">
            <StackPanel Spacing="7"><FontIcon Glyph="&#xE7F4;" FontSize="24"/><TextBlock Text="Ekranı paylaş" FontSize="13" Foreground="#EEF2FC" HorizontalAlignment="Center" TextWrapping="Wrap" TextAlignment="Center"/></StackPanel>
          </Button>
          <Button x:Name="DeviceControl" Grid.Column="3" HorizontalAlignment="Stretch" Height="76">
            <StackPanel Spacing="7">
              <Canvas Width="24" Height="24" HorizontalAlignment="Center">
                <Path Data="M3,6 L21,6 M3,12 L21,12 M3,18 L21,18" Stroke="#EEF2FC" StrokeThickness="1.5"/>
                <Ellipse Canvas.Left="6" Canvas.Top="3.5" Width="5" Height="5" Stroke="#EEF2FC" StrokeThickness="1.5" Fill="#111927"/>
                <Ellipse Canvas.Left="14" Canvas.Top="9.5" Width="5" Height="5" Stroke="#EEF2FC" StrokeThickness="1.5" Fill="#111927"/>
                <Ellipse Canvas.Left="9" Canvas.Top="15.5" Width="5" Height="5" Stroke="#EEF2FC" StrokeThickness="1.5" Fill="#111927"/>
              </Canvas>
              <TextBlock Text="Aygıt ayarları" FontSize="13" Foreground="#EEF2FC" HorizontalAlignment="Center" TextWrapping="Wrap"
                         TextAlignment="Center"/>
            </StackPanel>
          </Button>
          <Button x:Name="LeaveControl" Grid.Column="4" HorizontalAlignment="Stretch" Height="76" Background="#8C3144">
            <StackPanel Spacing="7"><FontIcon Glyph="&#xE778;" FontSize="24"/><TextBlock Text="Görüşmeden ayrıl" FontSize="13" Foreground="#EEF2FC" HorizontalAlignment="Center" TextWrapping="Wrap" TextAlignment="Center"/></StackPanel>
          </Button>
          <Button x:Name="MicDevices" HorizontalAlignment="Right" VerticalAlignment="Top" Width="26" Height="28" MinWidth="0" Padding="4"
                  Margin="0,10,5,0" Background="#00000000" BorderThickness="0" ToolTipService.ToolTip="Mikrofon ayarları"
                  AutomationProperties.Name="Mikrofon ayarları">
            <FontIcon Glyph="&#xE70D;" FontSize="10"/>
          </Button>
          <Button x:Name="CameraDevices" Grid.Column="1" HorizontalAlignment="Right" VerticalAlignment="Top" Width="26" Height="28" MinWidth="0"
                  Padding="4" Margin="0,10,5,0" Background="#00000000" BorderThickness="0" ToolTipService.ToolTip="Kamera ayarları"
                  AutomationProperties.Name="Kamera ayarları">
            <FontIcon Glyph="&#xE70D;" FontSize="10"/>
          </Button>
        </Grid>
        <StackPanel Grid.Row="4" Spacing="5">
          <Grid x:Name="MeetingStatusArea">
            <TextBlock x:Name="MeetingStatus" Text="Görüşme hazır" Visibility="Collapsed" FontSize="11" Foreground="#97A2BC"
                       TextTrimming="CharacterEllipsis" TextWrapping="Wrap" MaxLines="2" VerticalAlignment="Center"/>
          </Grid>
          <StackPanel Orientation="Horizontal" Spacing="9" HorizontalAlignment="Center">
            <FontIcon Glyph="&#xE946;" FontSize="17" Foreground="#97A2BC"/>
            <TextBlock Text="Bir kişinin ekranı paylaşılır. Yeni paylaşım öncekinin yerini alır." FontSize="11" Foreground="#97A2BC"/>
          </StackPanel>
        </StackPanel>
      </Grid>
    </Border>
    <Border x:Name="ChatCard" Grid.Column="2" Background="#111927" BorderBrush="#263247" BorderThickness="1" CornerRadius="12" Padding="12"/>
  </Grid>
</Grid>)";

}  // namespace nativeui
