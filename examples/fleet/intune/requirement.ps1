# Intune requirement rule (script, output data type String, operator Equals, value "applicable"):
# offer the upgrade only to machines whose disk 0 the firmware tool can read and that carry the old
# revision. BrenlowCli check exits 10 exactly then.
$cli = Join-Path $env:ProgramFiles 'Upgrade FW Info Tools\BrenlowCli.exe'
& $cli check | Out-Null
if ($LASTEXITCODE -eq 10) { Write-Output 'applicable' } else { Write-Output 'not applicable' }
